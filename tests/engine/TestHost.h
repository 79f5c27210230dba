// A host for the run controller in tests: a loop that handles the run's notifications as the
// window does, a prompter that records every text and answers from a script, and a launcher
// whose results tests choose. What the window would switch is recorded whenever it changes.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/RunController.h"
#include "session/RunSession.h"

namespace corvane::test {

class TestHost : public RunHost, public Prompter, public ServerLauncher {
 public:
  TestHost();
  ~TestHost() override;

  RunController& controller() { return session_->controller(); }
  // What the window keeps of the runs: their rows, and what it enables.
  RunSession& session() { return *session_; }
  ResultStore& store() { return session_->store(); }

  // The queue: 1, 2, … in order, each with its check state.
  void setQueue(const std::vector<std::pair<bool, std::string>>& rows);

  RunSettings settings;
  bool settingsValid = true;

  // Handles notifications until the controller says a normal run is over (or the time is up).
  bool runUntilFinished(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Handles notifications until the run in progress, whatever its mode, has ended and its end
  // has been handled.
  bool runUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Handles notifications until the condition holds (or the time is up).
  bool runUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

  // What the controller did, as the window would show it.
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<bool> runControlsEnabled;
  std::vector<bool> settingsEnabled;
  std::vector<bool> connectionStates;
  std::vector<std::string> statusTexts;
  std::vector<long> progressRanges;
  std::vector<RunPhase> phases;
  int finishedRuns = 0;
  bool lastRunAborted = false;
  int sendsPosted = 0;
  int rampupsStarted = 0;
  int refreshes = 0;
  std::atomic<int> posts{0};
  std::atomic<int> postsWhilePending{0};

  // Answers and launcher behaviour.
  std::deque<bool> yesNoAnswers;
  std::optional<std::string> chosenFile;
  std::string folderShown;
  std::deque<bool> serverFound;  // successive results of findServerWindow
  // findServerWindow waits until it is stopped, as a server that never answers makes it wait.
  bool searchHangs = false;
  std::atomic<bool> searching{false};
  // When set, the server is found through this launcher's control endpoint instead.
  LocalServerLauncher* endpointLauncher = nullptr;
  std::vector<int> portsUsed;
  std::vector<std::string> existingFiles;
  std::vector<std::pair<std::string, std::string>> launches;
  std::vector<std::vector<std::string>> launchArguments;  // of each launch, in order
  std::string ownFolder = "/opt/corvane";
  // Called each time the loop handles the run's notifications.
  std::function<void()> onProcessEvents;

  // RunHost
  std::optional<RunSettings> readSettings() override;
  std::vector<QueuedRequest> requestQueue() override { return queue_; }
  void runChanged() override;
  void runFinished(bool aborted) override;
  void postSend() override { ++sendsPosted; }
  void usePort(int port) override {
    portsUsed.push_back(port);
    settings.port = port;
  }

  // Prompter
  void message(const std::string& text) override { messages.push_back(text); }
  bool askYesNo(const std::string& text) override;
  std::optional<std::string> chooseFileToOpen(const std::string& folder,
                                              const std::string& pattern) override;

  // ServerLauncher
  bool findServerWindow(const std::stop_token& stop) override;
  std::optional<ServerEndpoint> foundServerEndpoint() const override {
    return endpointLauncher ? endpointLauncher->foundServerEndpoint() : std::nullopt;
  }
  bool launch(const std::string& program, const std::string& folder,
              const std::vector<std::string>& arguments = {}) override;
  void waitAfterLaunch(const std::stop_token&) override {}
  bool fileExists(const std::string& path) override;
  std::string programFolder() override { return ownFolder; }

 private:
  void handleNotifications();
  template <typename T>
  static void recordChange(std::vector<T>& values, const T& value, const T& initial) {
    if ((values.empty() ? initial : values.back()) != value) values.push_back(value);
  }

  std::vector<QueuedRequest> queue_;
  std::unique_ptr<RunSession> session_;
};

}  // namespace corvane::test
