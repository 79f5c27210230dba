#include "cli/HeadlessRunner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <thread>

#include "cli/TerminalText.h"
#include "engine/EventLoops.h"
#include "engine/RunPlan.h"
#include "files/LoadProfileFile.h"
#include "files/RequestFile.h"
#include "protocol/Connection.h"
#include "report/HtmlReport.h"
#include "report/RunDescription.h"
#include "report/StatisticsTable.h"
#include "report/SummaryJson.h"
#include "stats/RunStatistics.h"
#include "stats/SnapshotCodec.h"

namespace corvane {

using stats::StatisticsSnapshot;

HeadlessRunner::HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(&out), err_(&err) {}

HeadlessRunner::~HeadlessRunner() {
  if (controller_) controller_->Shutdown();
}

void HeadlessRunner::message(const std::string& text) {
  *err_ << "corvane-run: " << text << '\n';
}

namespace {

constexpr int kProgressWidth = 30;

std::string ClockText(double s) {
  const long whole = static_cast<long>(s);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string TimedProgressLine(double plannedSeconds, double leftSeconds, long answered, long errors,
                              std::uint64_t dropped, double seconds) {
  const double done = plannedSeconds > 0 ? 1.0 - leftSeconds / plannedSeconds : 1.0;
  const int filled = std::clamp(static_cast<int>(kProgressWidth * done), 0, kProgressWidth);
  const double rate = seconds > 0 ? static_cast<double>(answered) / seconds : 0.0;
  char figures[200];
  std::snprintf(figures, sizeof figures, "] %ld answered  %s  %.1f/s  %ld %s  ", answered,
                ClockText(seconds).c_str(), rate, errors, errors == 1 ? "error" : "errors");
  std::string line =
      '[' + std::string(filled, '#') + std::string(kProgressWidth - filled, ' ') + figures;
  if (dropped > 0) line += std::to_string(dropped) + " dropped  ";
  // Rounded up, so that "00:00 left" only shows once the time is over.
  return line + (leftSeconds > 0 ? ClockText(std::ceil(leftSeconds)) + " left" : "time is up");
}

std::string ProgressLine(long done, long total, long errors, double seconds) {
  constexpr int kWidth = kProgressWidth;
  const long shown = std::clamp(done, 0L, std::max(total, 0L));
  const int filled = total > 0 ? static_cast<int>(kWidth * shown / total) : 0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char figures[160];
  std::snprintf(figures, sizeof figures, "] %ld/%ld  %s  %.1f/s  %ld %s  ", done, total,
                ClockText(seconds).c_str(), rate, errors, errors == 1 ? "error" : "errors");
  const std::string left = rate > 0 && done < total
                               ? ClockText(static_cast<double>(total - done) / rate) + " left"
                               : std::string(done >= total ? "done" : "--:-- left");
  return '[' + std::string(filled, '#') + std::string(kWidth - filled, ' ') + figures + left;
}

void HeadlessRunner::drawProgress(bool final) {
  const long total = controller_->progressTotal();
  const Run* run = controller_->run();
  const std::int64_t planned = run ? run->plannedMicros() : 0;
  if (!showProgress_ || (total <= 0 && planned <= 0)) return;
  const auto now = std::chrono::steady_clock::now();
  if (!final && now - lastProgress_ < std::chrono::milliseconds(100)) return;
  lastProgress_ = now;
  const RunState& state = controller_->state();
  const double seconds = run ? static_cast<double>(run->durationMicros()) / 1e6 : 0.0;
  long done = state.progressPosition.load();
  long errors = state.errorsRecorded.load();
  std::uint64_t dropped = state.dropped.load();
  long all = total;
  if (distributed()) {
    // The whole run's figures, as the other processes last told them.
    all = total / std::max(1, options_.settings.userCount) * totalUsers_;
    for (std::size_t r = 1; r < parts_.size(); ++r) {
      done += parts_[r].answered;
      errors += parts_[r].errors;
      dropped += parts_[r].dropped;
    }
  }
  std::string line = planned > 0
                         ? TimedProgressLine(static_cast<double>(planned) / 1e6,
                                             static_cast<double>(run->timeLeftMicros()) / 1e6, done,
                                             errors, dropped, seconds)
                         : ProgressLine(done, all, errors, seconds);
  // Padded, so that a shorter line covers a longer one drawn before it.
  const std::size_t width = line.size();
  if (line.size() < progressWidth_) line.append(progressWidth_ - line.size(), ' ');
  progressWidth_ = width;
  *err_ << '\r' << line << (final ? "\n" : "") << std::flush;
}

int HeadlessRunner::run() {
  if (!distributed()) return runHere();
  const int status = runHere();
  return exchanging_ ? status : endBeforeRun(status);
}

int HeadlessRunner::runHere() {
  if (!options_.loadProfilePath.empty()) {
    const LoadProfileFile file = ReadLoadProfileFile(options_.loadProfilePath);
    if (!file.profile) {
      *err_ << "corvane-run: " << TerminalText(file.error) << '\n';
      return kExitUsage;
    }
    options_.load = *file.profile;
  }
  if (distributed()) {
    if (const std::string why = takeShare(); !why.empty()) {
      if (firstProcess()) *err_ << "corvane-run: " << why << '\n';
      return kExitUsage;
    }
  }
  LoadedRequests loaded = LoadRequestFile(options_.requestFile, &abortWanted_);
  if (loaded.error) {
    *err_ << "corvane-run: " << *loaded.error << '\n';
    return loaded.stopped ? kExitTooManyErrors : kExitUsage;
  }
  if (loaded.lines.empty()) {
    *err_ << "corvane-run: \"" << options_.requestFile << "\" holds no request line.\n";
    return kExitUsage;
  }
  for (std::size_t i = 0; i < loaded.lines.size(); ++i) {
    queue_.push_back(QueuedRequest{true, static_cast<int>(i + 1), std::move(loaded.lines[i])});
  }
  // The files are created before the run (under temporary names beside the targets), so that
  // a path that cannot be written does not cost a whole run.
  for (auto [file, path] : {std::pair{&report_, &options_.reportPath},
                            std::pair{&summaryJson_, &options_.summaryJsonPath}}) {
    if (path->empty()) continue;
    if (auto error = file->open(*path, &abortWanted_)) {
      *err_ << "corvane-run: " << *error << '\n';
      return abortWanted_ ? kExitTooManyErrors : kExitUsage;
    }
  }
  if (auto error = files_.open(options_.logPath, options_.jsonlPath, &abortWanted_)) {
    *err_ << "corvane-run: " << *error << '\n';
    return abortWanted_ ? kExitTooManyErrors : kExitUsage;
  }

  // Every user holds a connection: as many users run as the descriptors allow, and a run that
  // could not have them all says so before it connects.
  RaiseOpenFileLimit();
  {
    RunPlan plan;
    plan.settings = options_.settings;
    plan.rampup = options_.rampup;
    const int users = plan.plannedUsers();
    const std::string tooFew =
        TooFewDescriptorsText(users, EventLoops::CountFor(options_.ioThreads, users));
    if (!tooFew.empty()) {
      files_.close();
      *err_ << "corvane-run: " << tooFew << '\n';
      return kExitTooManyErrors;
    }
  }

  controller_ = std::make_unique<RunController>(*this, *this, *this, files_);
  controller_->rampup = options_.rampup;
  controller_->pause =
      std::chrono::microseconds(static_cast<std::int64_t>(options_.pauseMs) * 1000);
  controller_->ioThreads = options_.ioThreads;
  controller_->load = options_.load;
  if (distributed()) controller_->preparePlan = [this](RunPlan& plan) { preparePart(plan); };
  controller_->announceCompletion = false;
  // Under an MPI launcher the first process writes to the launcher, which holds the terminal.
  showProgress_ = options_.progress && firstProcess() && (isatty(STDERR_FILENO) || distributed());

  const auto started = std::chrono::steady_clock::now();
  controller_->OnSend();
  if (!controller_->run()) {
    // Refused before it started (a request too long to send); the reason is on stderr.
    files_.close();
    return kExitUsage;
  }
  bool abortIssued = false;
  exchanging_ = distributed();
  while (distributed() ? exchange() : !controller_->runOver()) {
    controller_->pump().waitAndTake(std::chrono::milliseconds(distributed() ? 50 : 100));
    if (abortWanted_ && !abortIssued) {
      abortIssued = true;
      controller_->OnAbort();
    }
    controller_->OnResultUpdate();
    drawProgress(false);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (distributed()) return finishDistributed(wall);
  const Run& run = *controller_->run();
  // A rampup run none of whose users could connect reached no server either; its rows are in
  // the files, unanswered, saying why.
  const bool unreachable = reachedNoServer();
  const std::string outOfDescriptors = OutOfDescriptorsText(run.socketError());
  if (unreachable) {
    if (auto error = files_.close()) *err_ << "corvane-run: " << *error << '\n';
    // Out of descriptors, the server was never tried: the controller has said why.
    if (!outOfDescriptors.empty()) return kExitTooManyErrors;
    *err_ << "corvane-run: " << unreachableText() << '\n';
    return kExitUnreachable;
  }
  const RunFacts facts = localFacts();
  reportTroubles(facts, outOfDescriptors);
  drawProgress(true);
  return finish(wall, run.statistics().snapshot(), facts);
}

bool HeadlessRunner::reachedNoServer() const {
  const Run& run = *controller_->run();
  return run.outcome() == RunOutcome::NotConnected || run.outcome() == RunOutcome::SocketFailed ||
         (run.plan().rampupRun() && run.usersConnected() == 0 && run.usersNotStarted() > 0 &&
          run.outcome() != RunOutcome::Aborted);
}

std::string HeadlessRunner::unreachableText() const {
  const Run& run = *controller_->run();
  // Out of descriptors, the server was never tried: the controller's text says why.
  if (std::string why = OutOfDescriptorsText(run.socketError()); !why.empty()) return why;
  // "cannot resolve HOST: REASON" or "cannot reach HOST:PORT (REASON)"; when the system refused
  // a socket (for another reason than descriptors), its reason stands in.
  if (std::string why = run.connectError(); !why.empty()) return why;
  const std::string& host = options_.settings.host;
  const int port = options_.settings.port;
  return run.socketError() != 0 ? CannotReachText(host, port, run.socketError())
                                : "cannot reach " + HostPortText(host, port);
}

HeadlessRunner::RunFacts HeadlessRunner::localFacts() const {
  const Run& run = *controller_->run();
  const RunState& state = run.state();
  RunFacts f;
  f.aborted = run.outcome() == RunOutcome::Aborted;
  f.requests = run.rowsCreated();
  f.statusText = run.statusText();
  f.plannedUsers = run.plan().plannedUsers();
  f.usersNotStarted = run.usersNotStarted();
  for (const auto& [reason, users] : run.notStartedReasons()) f.notStartedReasons[reason] += users;
  f.endNote = run.endNote();
  f.waitedMicros = files_.waitedMicros();
  f.broken = state.brokenConnections.load();
  f.outOfStep = state.outOfStep.load();
  f.timedOut = state.timedOut.load();
  return f;
}

void HeadlessRunner::reportTroubles(const RunFacts& facts, const std::string& outOfDescriptors) {
  // Each kind of trouble is told once per run, with its count.
  if (const int n = facts.broken; n > 0) {
    *err_ << "corvane-run: the server closed or reset " << n
          << (n == 1 ? " connection" : " connections") << " during the run; "
          << (n == 1 ? "its user" : "their users") << " stopped early\n";
  }
  if (const int n = facts.outOfStep; n > 0) {
    *err_ << "corvane-run: the server answered out of step on " << n
          << (n == 1 ? " connection" : " connections") << " (error code " << kOutOfStepCode << "); "
          << (n == 1 ? "its user" : "their users") << " stopped there\n";
  }
  if (const int n = facts.timedOut; n > 0) {
    *err_ << "corvane-run: " << n << (n == 1 ? " exchange" : " exchanges")
          << " got no answer within " << options_.settings.exchangeTimeoutMs << " ms (error code "
          << kTimedOutCode << ")\n";
  }
  if (const int n = facts.usersNotStarted; n > 0) {
    *err_ << "corvane-run: " << n << (n == 1 ? " user was" : " users were")
          << " not started; their requests count as failed (the summary says why)\n";
    if (!outOfDescriptors.empty()) *err_ << "corvane-run: " << outOfDescriptors << '\n';
  }
}

int HeadlessRunner::finish(double wallSeconds, const StatisticsSnapshot& s, const RunFacts& facts) {
  int status = kExitPassed;
  if (auto error = files_.close()) {
    *err_ << "corvane-run: " << *error << '\n';
    status = kExitFilesNotWritten;
  }
  const bool aborted = facts.aborted;
  const long requests = facts.requests;
  *out_ << (aborted ? kProcessAbortedText : kProcessCompletedText) << '\n';
  *out_ << facts.statusText << '\n';
  if (distributed()) *out_ << spreadText(wallSeconds) << '\n';
  if (const std::string note = facts.endNote; !note.empty()) {
    *out_ << TerminalText(note) << '\n';
    *err_ << "corvane-run: " << TerminalText(note) << '\n';
  }
  const long unanswered = requests - static_cast<long>(s.total.answered);
  if (!aborted && unanswered > 0) {
    *out_ << unanswered << " of " << requests << " requests were left unanswered: "
          << (facts.usersNotStarted > 0 ? "users that could not start sent nothing, and " : "")
          << "their users stopped early or got no answer in time.\n";
  }
  if (const int n = facts.usersNotStarted; n > 0) {
    *out_ << n << " of " << facts.plannedUsers << (n == 1 ? " user was" : " users were")
          << " not started:\n";
    for (const auto& [reason, users] : facts.notStartedReasons) {
      *out_ << "  " << users << ": " << TerminalText(reason) << '\n';
    }
  }
  if (const std::int64_t waited = facts.waitedMicros; waited > 0) {
    *out_ << "The result files held the users back for " << report::FormatNumber(waited / 1e6, 3)
          << " s in all: they could not be written as fast as the answers came.\n";
  }
  printStatistics(s, requests, wallSeconds);
  const std::vector<report::ThresholdResult> results =
      report::EvaluateThresholds(options_.thresholds, report::StatisticsRows(s, wallSeconds));
  printThresholds(results);
  *out_ << std::flush;
  if (!writeReports(s, wallSeconds, results, facts)) status = kExitFilesNotWritten;

  if (status != kExitPassed) return status;
  // Requests the schedule dropped were meant to be sent: they count as failed.
  const double failed = report::RowOf(s.total, wallSeconds, report::kTotalName).failedPercent();
  if (aborted || failed > options_.maxErrorsPercent) return kExitTooManyErrors;
  if (!report::AllHeld(results)) return kExitTooManyErrors;
  return kExitPassed;
}

void HeadlessRunner::printThresholds(const std::vector<report::ThresholdResult>& results) {
  if (results.empty()) return;
  *out_ << '\n'
        << "  " << std::left << std::setw(22) << "threshold" << std::setw(10) << "result"
        << "measured\n";
  for (const report::ThresholdResult& r : results) {
    *out_ << "  " << std::left << std::setw(22) << TerminalText(r.threshold.text) << std::setw(10)
          << report::ResultWord(r) << TerminalText(report::MeasuredText(r)) << '\n';
  }
}

bool HeadlessRunner::writeReports(const StatisticsSnapshot& s, double wallSeconds,
                                  const std::vector<report::ThresholdResult>& results,
                                  const RunFacts& facts) {
  if (!report_.isOpen() && !summaryJson_.isOpen()) return true;
  report::RunDescription description = report::DescribeRun(*controller_->run(), wallSeconds);
  description.maxErrorsPercent = options_.maxErrorsPercent;
  if (distributed()) {
    // The first process describes the whole run, not its own share of it.
    description.users = totalUsers_;
    description.requests = facts.requests;
    description.statusText = facts.statusText;
    description.endNote = facts.endNote;
    description.usersNotStarted = facts.usersNotStarted;
    description.notStartedReasons.assign(facts.notStartedReasons.begin(),
                                         facts.notStartedReasons.end());
    if (facts.aborted) description.outcome = "Aborted";
    description.processes = cluster_->size();
  }
  bool written = true;
  auto commit = [&](ReplacementFile& file, const std::string& text) {
    if (!file.isOpen()) return;
    file.stream() << text;
    if (auto error = file.commit()) {
      *err_ << "corvane-run: " << *error << '\n';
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
    *out_ << "  " << std::left << std::setw(22) << name << value << '\n';
  };
  const std::vector<report::StatisticsRow> rows = report::StatisticsRows(s, wallSeconds);
  const report::StatisticsRow& t = rows.front();
  auto ms = [](auto micros) { return report::FormatMillis(micros) + " ms"; };
  line("requests", std::to_string(requests));
  line("answered", std::to_string(t.answered));
  line("answered 000", std::to_string(t.ok));
  for (const auto& [code, count] : t.errorsByCode) {
    line("error " + TerminalText(report::CodeLabel(code)), std::to_string(count));
  }
  line("unanswered", std::to_string(requests - static_cast<long>(t.answered)));
  // The server's times: the tester's own pauses are not in them.
  const bool timed = t.timed;
  auto time = [&](auto micros) { return timed ? ms(micros) : std::string(report::kNoTime); };
  line("server min", time(t.min));
  line("server mean", time(t.mean));
  line("server p50", time(t.p50));
  line("server p90", time(t.p90));
  line("server p95", time(t.p95));
  line("server p99", time(t.p99));
  line("server p99.9", time(t.p999));
  line("server max", time(t.max));
  if (controller_->run()->plan().load.openModel()) {
    // The open model's second latency: from when the schedule meant the request to start,
    // so that a wait for a free connection or a stalled server counts for every request it
    // held back.
    line("dropped", std::to_string(t.dropped) + " (" + report::FormatNumber(t.droppedPercent(), 2) +
                        "% of the schedule: no free user)");
    auto intended = [&](auto micros) {
      return t.intendedTimed ? ms(micros) : std::string(report::kNoTime);
    };
    line("intended p50", intended(t.intendedP50));
    line("intended p90", intended(t.intendedP90));
    line("intended p95", intended(t.intendedP95));
    line("intended p99", intended(t.intendedP99));
    line("intended p99.9", intended(t.intendedP999));
    line("intended max", intended(t.intendedMax));
  }
  line("answered per second", report::FormatNumber(t.requestsPerSecond, 1));
  line("failed", report::FormatNumber(t.failedPercent(), 2) + "%");

  // One row per request type.
  *out_ << '\n'
        << "  " << std::left << std::setw(12) << "type" << std::right << std::setw(10) << "requests"
        << std::setw(10) << "answered" << std::setw(9) << "errors"
        << "  server times in ms: " << std::setw(11) << "p50" << std::setw(11) << "p95"
        << std::setw(11) << "p99" << std::setw(11) << "p99.9" << std::setw(11) << "max" << '\n';
  for (auto r = rows.begin() + 1; r != rows.end(); ++r) {
    auto cell = [&](std::int64_t micros) {
      // setw counts bytes: the dash takes three.
      return r->timed ? report::FormatMillis(micros) : std::string(report::kNoTime) + "  ";
    };
    *out_ << "  " << std::left << std::setw(12) << TerminalText(r->name) << std::right
          << std::setw(10) << r->requests << std::setw(10) << r->answered << std::setw(9)
          << r->errors << std::string(21, ' ') << std::setw(11) << cell(r->p50) << std::setw(11)
          << cell(r->p95) << std::setw(11) << cell(r->p99) << std::setw(11) << cell(r->p999)
          << std::setw(11) << cell(r->max) << '\n';
  }
  if (s.byType.size() > 0 && s.byType.back().foldedTypes > 0) {
    *out_ << "  " << s.byType.back().foldedTypes << " request types beyond the first "
          << stats::RunStatistics::kMaxTypes << " are counted together as "
          << stats::RunStatistics::kOtherTypes << ".\n";
  }
}

}  // namespace corvane
