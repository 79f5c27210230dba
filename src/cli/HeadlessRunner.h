// The tester without a window: drives the engine from the command line, prints progress, the
// summary and the statistics, and writes the result files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/RunnerOptions.h"
#include "engine/Prompter.h"
#include "engine/RunController.h"
#include "engine/RunHost.h"
#include "engine/ServerLauncher.h"

namespace corvane {

enum RunnerExit { kExitPassed = 0, kExitTooManyErrors = 1, kExitUsage = 2, kExitUnreachable = 3 };

class HeadlessRunner : public RunHost, public Prompter, public ServerLauncher {
 public:
  HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err);
  ~HeadlessRunner() override;

  // Loads the request file, runs the test to its end and returns the exit status.
  int run();

  // Asks a run in progress to stop; safe in a signal handler (the loop looks at it every tick).
  void requestAbort() { abortWanted_ = true; }

  // RunHost
  std::optional<RunSettings> readSettings() override { return options_.settings; }
  std::vector<QueuedRequest> requestQueue() override { return queue_; }
  void showStatus(const std::string& statusText) override { statusText_ = statusText; }
  void setProgressRange(long total) override { progressTotal_ = total; }
  void runFinished(bool aborted) override;
  void processEvents() override;
  void postSend() override {}
  void startRampup() override;
  void postResultUpdate() override;

  // Prompter: nobody is there to answer, so questions are answered No.
  void message(const std::string& text) override;
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFileToOpen(const std::string&, const std::string&) override {
    return std::nullopt;
  }

  // ServerLauncher: the runner never starts a server.
  bool findServerWindow() override { return false; }
  bool launch(const std::string&, const std::string&) override { return false; }
  void waitAfterLaunch() override {}
  bool fileExists(const std::string&) override { return false; }
  std::string programFolder() override { return "."; }

 private:
  void wake();
  // Waits for a notification or a short tick and handles what is pending.
  void waitAndHandle();
  void drawProgress(bool final);
  int finish(double wallSeconds);

  RunnerOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<QueuedRequest> queue_;
  std::unique_ptr<RunController> controller_;

  std::mutex wakeLock_;
  std::condition_variable wakeUp_;
  bool updatePending_ = false;
  std::atomic<bool> abortWanted_{false};
  bool abortIssued_ = false;
  bool finished_ = false;
  bool aborted_ = false;
  bool showProgress_ = false;
  std::string statusText_;
  long progressTotal_ = 0;
  std::vector<std::string> messages_;
};

}  // namespace corvane
