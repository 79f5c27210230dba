#include "cli/HeadlessRunner.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <thread>

#include "files/RequestFile.h"
#include "protocol/Connection.h"
#include "report/HtmlReport.h"
#include "report/RunDescription.h"
#include "report/StatisticsTable.h"
#include "report/SummaryJson.h"
#include "stats/RunStatistics.h"

namespace corvane {

using stats::StatisticsSnapshot;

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
  for (auto [file, path] : {std::pair{&report_, &options_.reportPath},
                            std::pair{&summaryJson_, &options_.summaryJsonPath}}) {
    if (path->empty()) continue;
    if (auto error = file->open(*path)) {
      err_ << "corvane-run: " << *error << '\n';
      return kExitUsage;
    }
  }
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
    // "cannot resolve HOST: REASON" or "cannot reach HOST:PORT (REASON)"; when the system
    // refused a socket (for another reason than descriptors), its reason stands in.
    std::string why = run.connectError();
    if (why.empty()) {
      const std::string& host = options_.settings.host;
      const int port = options_.settings.port;
      why = run.socketError() != 0 ? CannotReachText(host, port, run.socketError())
                                   : "cannot reach " + HostPortText(host, port);
    }
    err_ << "corvane-run: " << why << '\n';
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
  const std::vector<report::ThresholdResult> results =
      report::EvaluateThresholds(options_.thresholds, report::StatisticsRows(s, wallSeconds));
  printThresholds(results);
  out_ << std::flush;
  if (!writeReports(s, wallSeconds, results)) status = kExitFilesNotWritten;

  if (status != kExitPassed) return status;
  const double failed =
      requests == 0 ? 0.0
                    : 100.0 * static_cast<double>(requests - static_cast<long>(s.total.ok)) /
                          static_cast<double>(requests);
  if (aborted || failed > options_.maxErrorsPercent) return kExitTooManyErrors;
  if (!report::AllHeld(results)) return kExitTooManyErrors;
  return kExitPassed;
}

void HeadlessRunner::printThresholds(const std::vector<report::ThresholdResult>& results) {
  if (results.empty()) return;
  out_ << '\n'
       << "  " << std::left << std::setw(22) << "threshold" << std::setw(10) << "result"
       << "measured\n";
  for (const report::ThresholdResult& r : results) {
    out_ << "  " << std::left << std::setw(22) << r.threshold.text << std::setw(10)
         << report::ResultWord(r) << report::MeasuredText(r) << '\n';
  }
}

bool HeadlessRunner::writeReports(const StatisticsSnapshot& s, double wallSeconds,
                                  const std::vector<report::ThresholdResult>& results) {
  if (!report_.isOpen() && !summaryJson_.isOpen()) return true;
  const report::RunDescription description = report::DescribeRun(*controller_->run(), wallSeconds);
  bool written = true;
  auto commit = [&](ReplacementFile& file, const std::string& text) {
    if (!file.isOpen()) return;
    file.stream() << text;
    if (auto error = file.commit()) {
      err_ << "corvane-run: " << *error << '\n';
      written = false;
    }
  };
  commit(report_, report::HtmlReport(description, s, results));
  commit(summaryJson_, report::SummaryJson(description, s, results));
  return written;
}

void HeadlessRunner::printStatistics(const StatisticsSnapshot& s, long requests,
                                     double wallSeconds) {
  auto line = [this](const std::string& name, const std::string& value) {
    out_ << "  " << std::left << std::setw(22) << name << value << '\n';
  };
  const std::vector<report::StatisticsRow> rows = report::StatisticsRows(s, wallSeconds);
  const report::StatisticsRow& t = rows.front();
  auto ms = [](auto micros) { return report::FormatMillis(micros) + " ms"; };
  line("requests", std::to_string(requests));
  line("answered", std::to_string(t.answered));
  line("answered 000", std::to_string(t.ok));
  for (const auto& [code, count] : t.errorsByCode) {
    line("error " + report::CodeLabel(code), std::to_string(count));
  }
  line("unanswered", std::to_string(requests - static_cast<long>(t.answered)));
  line("min", ms(t.min));
  line("mean", ms(t.mean));
  line("p50", ms(t.p50));
  line("p90", ms(t.p90));
  line("p95", ms(t.p95));
  line("p99", ms(t.p99));
  line("p99.9", ms(t.p999));
  line("max", ms(t.max));
  line("requests per second", report::FormatNumber(t.requestsPerSecond, 1));
  const double failed =
      requests == 0 ? 0.0
                    : 100.0 * static_cast<double>(requests - static_cast<long>(t.ok)) / requests;
  line("failed", report::FormatNumber(failed, 2) + "%");

  // One row per request type.
  out_ << '\n'
       << "  " << std::left << std::setw(12) << "type" << std::right << std::setw(10) << "requests"
       << std::setw(10) << "answered" << std::setw(9) << "errors" << std::setw(11) << "p50 ms"
       << std::setw(11) << "p95 ms" << std::setw(11) << "p99 ms" << std::setw(11) << "p99.9 ms"
       << std::setw(11) << "max ms" << '\n';
  for (auto r = rows.begin() + 1; r != rows.end(); ++r) {
    out_ << "  " << std::left << std::setw(12) << r->name << std::right << std::setw(10)
         << r->requests << std::setw(10) << r->answered << std::setw(9) << r->errors
         << std::setw(11) << report::FormatMillis(r->p50) << std::setw(11)
         << report::FormatMillis(r->p95) << std::setw(11) << report::FormatMillis(r->p99)
         << std::setw(11) << report::FormatMillis(r->p999) << std::setw(11)
         << report::FormatMillis(r->max) << '\n';
  }
}

}  // namespace corvane
