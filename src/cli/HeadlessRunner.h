// The tester without a window: drives a run from the command line, prints progress, the
// summary and the statistics, and streams the rows to the result files as they finish.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/RunnerOptions.h"
#include "engine/Prompter.h"
#include "engine/RunController.h"
#include "engine/RunHost.h"
#include "engine/ServerLauncher.h"
#include "files/ReplacementFile.h"
#include "files/ResultFileSink.h"
#include "report/Thresholds.h"

namespace corvane {

namespace stats {
struct StatisticsSnapshot;
}

// Exit statuses. An aborted run (Ctrl-C, also while the request file is read) ends with
// kExitTooManyErrors.
enum RunnerExit {
  kExitPassed = 0,
  kExitTooManyErrors = 1,
  kExitUsage = 2,
  kExitUnreachable = 3,
  kExitFilesNotWritten = 4,  // the run's result files, report or summary could not be written
};

// The progress line the runner draws on a terminal: "[####      ] 1234/5000  00:12  812.3/s
// 3 errors  00:04 left": requests done of all, time since the start, done per second, errors
// among them, and the time left at that rate.
std::string ProgressLine(long done, long total, long errors, double seconds);
// The same for a run that time ends (a duration, or the stages of an arrival rate): the bar
// fills with the time, and the line ends with the time left.
std::string TimedProgressLine(double plannedSeconds, double leftSeconds, long answered, long errors,
                              std::uint64_t dropped, double seconds);

class HeadlessRunner : public RunHost, public Prompter, public ServerLauncher {
 public:
  HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err);
  ~HeadlessRunner() override;

  // Loads the request file, runs the test to its end and returns the exit status.
  int run();

  // Asks a run in progress to stop, or the loading of the request file before it; safe in a
  // signal handler (the loops look at it every tick).
  void requestAbort() { abortWanted_ = true; }

  // RunHost
  std::optional<RunSettings> readSettings() override { return options_.settings; }
  std::vector<QueuedRequest> requestQueue() override { return queue_; }
  void postSend() override {}
  void usePort(int port) override { options_.settings.port = port; }

  // Prompter: nobody is there to answer, so questions are answered No.
  void message(const std::string& text) override;
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFileToOpen(const std::string&, const std::string&) override {
    return std::nullopt;
  }

  // ServerLauncher: the runner never starts a server.
  bool findServerWindow(const std::stop_token&) override { return false; }
  bool launch(const std::string&, const std::string&, const std::vector<std::string>&) override {
    return false;
  }
  void waitAfterLaunch(const std::stop_token&) override {}
  bool fileExists(const std::string&) override { return false; }
  std::string programFolder() override { return "."; }

 private:
  void drawProgress(bool final);
  int finish(double wallSeconds);
  // Tells on stderr, once each, what went wrong for users during the run.
  void reportTroubles(const std::string& outOfDescriptors);
  void printStatistics(const stats::StatisticsSnapshot& s, long requests, double wallSeconds);
  void printThresholds(const std::vector<report::ThresholdResult>& results);
  // Writes the report and the JSON summary, when asked for; false when one could not be
  // written (the reason is on stderr, and the old file is kept).
  bool writeReports(const stats::StatisticsSnapshot& s, double wallSeconds,
                    const std::vector<report::ThresholdResult>& results);

  RunnerOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<QueuedRequest> queue_;
  ResultFileSink files_;
  ReplacementFile report_, summaryJson_;  // --report and --summary-json, while the run goes on
  std::unique_ptr<RunController> controller_;
  std::atomic<bool> abortWanted_{false};
  bool showProgress_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::size_t progressWidth_ = 0;
};

}  // namespace corvane
