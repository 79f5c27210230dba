#include "cli/HeadlessRunner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <thread>

#include "files/RequestFile.h"
#include "stats/RunStatistics.h"

namespace corvane {

using stats::GroupStatistics;
using stats::LatencyHistogram;
using stats::StatisticsSnapshot;

namespace {

std::string Millis(double micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", micros / 1000.0);
  return text;
}

std::string Number(double value, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

HeadlessRunner::HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {}

HeadlessRunner::~HeadlessRunner() {
  if (controller_) controller_->Shutdown();
}

void HeadlessRunner::message(const std::string& text) {
  err_ << "corvane-run: " << text << '\n';
}

void HeadlessRunner::drawProgress(bool final) {
  const long total = controller_->progressTotal();
  if (!showProgress_ || total <= 0) return;
  const long position = controller_->state().progressPosition.load();
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(kWidth * std::min(position, total) / total);
  err_ << '\r' << '[' << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] "
       << position << '/' << total << (final ? "\n" : "") << std::flush;
}

int HeadlessRunner::run() {
  const LoadedRequests loaded = LoadRequestFile(options_.requestFile, &abortWanted_);
  if (loaded.error) {
    err_ << "corvane-run: " << *loaded.error << '\n';
    return loaded.stopped ? kExitTooManyErrors : kExitUsage;
  }
  if (loaded.lines.empty()) {
    err_ << "corvane-run: \"" << options_.requestFile << "\" holds no request line.\n";
    return kExitUsage;
  }
  for (std::size_t i = 0; i < loaded.lines.size(); ++i) {
    queue_.push_back(QueuedRequest{true, static_cast<int>(i + 1), loaded.lines[i]});
  }
  // The files are created before the run (under temporary names beside the targets), so that
  // a path that cannot be written does not cost a whole run.
  if (auto error = files_.open(options_.logPath, options_.jsonlPath)) {
    err_ << "corvane-run: " << *error << '\n';
    return kExitUsage;
  }

  controller_ = std::make_unique<RunController>(*this, *this, *this, nullptr, &files_);
  controller_->rampup = options_.rampup;
  controller_->pause =
      std::chrono::microseconds(static_cast<std::int64_t>(options_.pauseMs) * 1000);
  controller_->announceCompletion = false;
  showProgress_ = options_.progress && isatty(STDERR_FILENO);

  const auto started = std::chrono::steady_clock::now();
  controller_->OnSend();
  if (!controller_->run()) {
    // Refused before it started (a request too long to send); the reason is on stderr.
    files_.close();
    return kExitUsage;
  }
  bool abortIssued = false;
  while (!controller_->runOver()) {
    controller_->pump().waitAndTake(std::chrono::milliseconds(100));
    if (abortWanted_ && !abortIssued) {
      abortIssued = true;
      controller_->OnAbort();
    }
    controller_->OnResultUpdate();
    drawProgress(false);
    // The runner looks at the run at most every few milliseconds; notifications in between
    // fold into the one still pending.
    if (!controller_->runOver()) std::this_thread::sleep_for(kNotificationInterval);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Run& run = *controller_->run();
  const bool unreachable =
      run.outcome() == RunOutcome::NotConnected || run.outcome() == RunOutcome::SocketFailed ||
      (run.plan().rampupRun() && run.rowsCreated() == 0 && run.outcome() != RunOutcome::Aborted);
  const std::string outOfDescriptors = OutOfDescriptorsText(run.socketError());
  if (unreachable) {
    if (auto error = files_.close()) err_ << "corvane-run: " << *error << '\n';
    // Out of descriptors, the server was never tried: the controller has said why.
    if (!outOfDescriptors.empty()) return kExitTooManyErrors;
    err_ << "corvane-run: cannot reach the server at " << options_.settings.host << ':'
         << options_.settings.port << '\n';
    return kExitUnreachable;
  }
  reportTroubles(outOfDescriptors);
  drawProgress(true);
  return finish(wall);
}

void HeadlessRunner::reportTroubles(const std::string& outOfDescriptors) {
  const Run& run = *controller_->run();
  const RunState& state = run.state();
  // Each kind of trouble is told once per run, with its count.
  if (const int n = state.brokenConnections.load(); n > 0) {
    err_ << "corvane-run: the server closed or reset " << n
         << (n == 1 ? " connection" : " connections") << " during the run; "
         << (n == 1 ? "its user" : "their users") << " stopped early\n";
  }
  if (const int n = state.outOfStep.load(); n > 0) {
    err_ << "corvane-run: the server answered out of step on " << n
         << (n == 1 ? " connection" : " connections") << " (error code " << kOutOfStepCode << "); "
         << (n == 1 ? "its user" : "their users") << " stopped there\n";
  }
  if (const int n = state.timedOut.load(); n > 0) {
    err_ << "corvane-run: " << n << (n == 1 ? " exchange" : " exchanges")
         << " got no answer within " << options_.settings.exchangeTimeoutMs << " ms (error code "
         << kTimedOutCode << ")\n";
  }
  if (const int n = run.usersNotStarted(); n > 0) {
    err_ << "corvane-run: " << n << (n == 1 ? " user was" : " users were")
         << " not started: no connection could be opened\n";
    if (!outOfDescriptors.empty()) err_ << "corvane-run: " << outOfDescriptors << '\n';
  }
}

int HeadlessRunner::finish(double wallSeconds) {
  const Run& run = *controller_->run();
  int status = kExitPassed;
  if (auto error = files_.close()) {
    err_ << "corvane-run: " << *error << '\n';
    status = kExitFilesNotWritten;
  }
  const bool aborted = run.outcome() == RunOutcome::Aborted;
  const StatisticsSnapshot s = run.statistics().snapshot();
  const long requests = run.rowsCreated();
  out_ << (aborted ? kProcessAbortedText : kProcessCompletedText) << '\n';
  out_ << run.statusText() << '\n';
  const long unanswered = requests - static_cast<long>(s.total.answered);
  if (!aborted && unanswered > 0) {
    out_ << unanswered << " of " << requests
         << " requests were left unanswered: their users stopped early.\n";
  }
  printStatistics(s, requests, wallSeconds);
  out_ << std::flush;

  if (status != kExitPassed) return status;
  const double failed =
      requests == 0 ? 0.0
                    : 100.0 * static_cast<double>(requests - static_cast<long>(s.total.ok)) /
                          static_cast<double>(requests);
  if (aborted || failed > options_.maxErrorsPercent) return kExitTooManyErrors;
  return kExitPassed;
}

void HeadlessRunner::printStatistics(const StatisticsSnapshot& s, long requests,
                                     double wallSeconds) {
  auto line = [this](const std::string& name, const std::string& value) {
    out_ << "  " << std::left << std::setw(22) << name << value << '\n';
  };
  const GroupStatistics& t = s.total;
  const LatencyHistogram& h = t.latency;
  const bool timed = h.count() > 0;
  auto at = [&](double p) {
    return timed ? Millis(static_cast<double>(h.percentile(p))) : Millis(0);
  };
  line("requests", std::to_string(requests));
  line("answered", std::to_string(t.answered));
  line("answered 000", std::to_string(t.ok));
  for (const auto& [code, count] : t.errorsByCode) {
    line("error " + (code.empty() ? std::string("(none)") : code), std::to_string(count));
  }
  line("unanswered", std::to_string(requests - static_cast<long>(t.answered)));
  line("min", timed ? Millis(static_cast<double>(h.min())) : Millis(0));
  line("mean", timed ? Millis(h.mean()) : Millis(0));
  line("p50", at(50));
  line("p90", at(90));
  line("p95", at(95));
  line("p99", at(99));
  line("p99.9", at(99.9));
  line("max", timed ? Millis(static_cast<double>(h.max())) : Millis(0));
  line("requests per second",
       Number(wallSeconds > 0 ? static_cast<double>(t.answered) / wallSeconds : 0.0, "%.1f"));
  const double failed =
      requests == 0 ? 0.0
                    : 100.0 * static_cast<double>(requests - static_cast<long>(t.ok)) / requests;
  line("failed", Number(failed, "%.2f%%"));

  // One row per request type.
  out_ << '\n'
       << "  " << std::left << std::setw(12) << "type" << std::right << std::setw(10) << "requests"
       << std::setw(10) << "answered" << std::setw(9) << "errors" << std::setw(11) << "p50 ms"
       << std::setw(11) << "p95 ms" << std::setw(11) << "p99 ms" << std::setw(11) << "p99.9 ms"
       << std::setw(11) << "max ms" << '\n';
  for (const GroupStatistics& g : s.byType) {
    const LatencyHistogram& l = g.latency;
    auto ms = [&](double micros) { return Number(l.count() ? micros / 1000.0 : 0.0, "%.3f"); };
    out_ << "  " << std::left << std::setw(12) << g.name << std::right << std::setw(10) << g.planned
         << std::setw(10) << g.answered << std::setw(9) << g.errors << std::setw(11)
         << ms(static_cast<double>(l.percentile(50))) << std::setw(11)
         << ms(static_cast<double>(l.percentile(95))) << std::setw(11)
         << ms(static_cast<double>(l.percentile(99))) << std::setw(11)
         << ms(static_cast<double>(l.percentile(99.9))) << std::setw(11)
         << ms(static_cast<double>(l.max())) << '\n';
  }
}

}  // namespace corvane
