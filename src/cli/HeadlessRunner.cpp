#include "cli/HeadlessRunner.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <iomanip>

#include "engine/RunStatistics.h"
#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"
#include "files/ResultRowText.h"

namespace corvane {

HeadlessRunner::HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err) {}

HeadlessRunner::~HeadlessRunner() {
  if (controller_) controller_->Shutdown();
}

void HeadlessRunner::wake() {
  {
    std::lock_guard lock(wakeLock_);
    updatePending_ = true;
  }
  wakeUp_.notify_one();
}

void HeadlessRunner::postResultUpdate() { wake(); }

void HeadlessRunner::processEvents() {
  bool pending;
  {
    std::lock_guard lock(wakeLock_);
    pending = updatePending_;
    updatePending_ = false;
  }
  if (abortWanted_ && !abortIssued_ && controller_) {
    abortIssued_ = true;
    controller_->OnAbort();
  }
  if (pending && controller_) controller_->OnResultUpdate();
}

void HeadlessRunner::waitAndHandle() {
  {
    std::unique_lock lock(wakeLock_);
    wakeUp_.wait_for(lock, std::chrono::milliseconds(100), [this] { return updatePending_; });
  }
  processEvents();
  drawProgress(false);
  std::this_thread::sleep_for(kNotificationInterval);
}

void HeadlessRunner::runFinished(bool aborted) {
  finished_ = true;
  aborted_ = aborted;
}

void HeadlessRunner::startRampup() { controller_->RunRampup(); }

void HeadlessRunner::message(const std::string& text) {
  if (text == kProcessCompletedText || text == kProcessAbortedText) return;
  messages_.push_back(text);
  err_ << "corvane-run: " << text << '\n';
}

void HeadlessRunner::drawProgress(bool final) {
  if (!showProgress_ || progressTotal_ <= 0 || !controller_) return;
  const long position = controller_->state().progressPosition.load();
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(kWidth * std::min(position, progressTotal_) / progressTotal_);
  err_ << '\r' << '[' << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] "
       << position << '/' << progressTotal_ << (final ? "\n" : "") << std::flush;
}

int HeadlessRunner::run() {
  const LoadedRequests loaded = LoadRequestFile(options_.requestFile);
  if (loaded.error) {
    err_ << "corvane-run: " << *loaded.error << '\n';
    return kExitUsage;
  }
  if (loaded.lines.empty()) {
    err_ << "corvane-run: \"" << options_.requestFile << "\" holds no request line.\n";
    return kExitUsage;
  }
  for (std::size_t i = 0; i < loaded.lines.size(); ++i) {
    queue_.push_back(QueuedRequest{true, std::to_string(i + 1), loaded.lines[i]});
  }

  controller_ = std::make_unique<RunController>(*this, *this, *this);
  controller_->rampup = options_.rampup;
  controller_->state().pauseMicros = static_cast<std::int64_t>(options_.pauseMs) * 1000;
  showProgress_ = options_.progress && isatty(STDERR_FILENO);

  const auto started = std::chrono::steady_clock::now();
  controller_->OnSend();
  if (options_.rampup.rampupEnabled) {
    // A rampup run has no completion step: it is over when its last user has ended.
    while (controller_->state().activeUsers.load() > 0 || controller_->state().livingThreads > 0) {
      waitAndHandle();
    }
    processEvents();
    aborted_ = controller_->state().abortRequested.load();
    if (controller_->resultStore().size() == 0) {
      err_ << "corvane-run: cannot reach the server at " << options_.settings.host << ':'
           << options_.settings.port << '\n';
      return kExitUnreachable;
    }
  } else {
    if (!controller_->connected() && !controller_->runInProgress() && !finished_) {
      err_ << "corvane-run: cannot reach the server at " << options_.settings.host << ':'
           << options_.settings.port << '\n';
      return kExitUnreachable;
    }
    while (!finished_) waitAndHandle();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  drawProgress(true);
  return finish(wall);
}

int HeadlessRunner::finish(double wallSeconds) {
  const std::vector<ResultRow> rows = controller_->resultStore().allRows();
  int status = kExitPassed;
  if (!options_.logPath.empty()) {
    if (auto error = ExportResultLog(options_.logPath, TextOf(rows))) {
      err_ << "corvane-run: " << *error << '\n';
      status = kExitUsage;
    }
  }
  if (!options_.jsonlPath.empty()) {
    if (auto error = ExportResultJsonLines(options_.jsonlPath, rows)) {
      err_ << "corvane-run: " << *error << '\n';
      status = kExitUsage;
    }
  }

  const RunStatistics s = ComputeStatistics(rows, wallSeconds);
  out_ << (aborted_ ? kProcessAbortedText : kProcessCompletedText) << '\n';
  out_ << controller_->statusText() << '\n';
  auto line = [this](const char* name, const std::string& value) {
    out_ << "  " << std::left << std::setw(22) << name << value << '\n';
  };
  auto ms = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", value);
    return std::string(text);
  };
  line("requests", std::to_string(s.requests));
  line("answered", std::to_string(s.answered));
  line("answered 000", std::to_string(s.ok));
  for (const auto& [code, count] : s.errorsByCode) {
    line(("error " + (code.empty() ? std::string("(none)") : code)).c_str(),
         std::to_string(count));
  }
  line("unanswered", std::to_string(s.unanswered));
  line("min", ms(s.minMs));
  line("mean", ms(s.meanMs));
  line("p50", ms(s.p50Ms));
  line("p90", ms(s.p90Ms));
  line("p95", ms(s.p95Ms));
  line("p99", ms(s.p99Ms));
  line("max", ms(s.maxMs));
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", s.requestsPerSecond);
  line("requests per second", rate);
  char failed[32];
  std::snprintf(failed, sizeof failed, "%.2f%%", s.failedPercent());
  line("failed", failed);
  out_ << std::flush;

  if (status != kExitPassed) return status;
  if (aborted_ || s.failedPercent() > options_.maxErrorsPercent) return kExitTooManyErrors;
  return kExitPassed;
}

}  // namespace corvane
