// Turns Send into a running load test and Abort into an orderly stop; opens and closes the
// run's connections; handles the users' notifications and ends the run. One controller lives
// with its owner (the main window or the headless runner) and runs on the owner's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/RampupSchedule.h"
#include "engine/RunHost.h"
#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/ServerLauncher.h"
#include "engine/VirtualUser.h"

namespace corvane {

inline constexpr const char* kNoCheckedRequestText = "Please check atleast one request to proceed.";
inline constexpr const char* kProcessCompletedText = "Process completed.";
inline constexpr const char* kProcessAbortedText = "Process aborted.";
inline constexpr const char* kSocketFailedText = "Could not create socket. Operation stopped.";
inline constexpr const char* kUnableToStartText = "Sorry!!! I am unable to start Corvane. :(";
inline constexpr const char* kRampupRunningText =
    "A rampup run is still starting users. Wait until it has finished or press Abort.";
extern const char* const kNotConnectedText;

class RunController {
 public:
  RunController(RunHost& host, Prompter& prompter, ServerLauncher& launcher);
  // Waits until every user thread has returned. The owner must call Shutdown() before its own
  // destruction begins, since users notify it until they return.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  void OnSend();
  void OnAbort();
  // Toggles between opening one connection per user and closing them.
  void OnConnect();
  // Handles one notification of the users (WM_RESULT_UPDATE).
  void OnResultUpdate();
  // Runs a rampup schedule to its end (WM_RAMPUP_START).
  void RunRampup();

  // Aborts a run in progress and waits for every user thread to return; the owner calls it
  // before it goes away.
  void Shutdown();

  int CountCheckedRequests() const;

  RunState& state() { return state_; }
  const RunState& state() const { return state_; }
  ResultStore& resultStore() { return state_.resultStore; }

  RampupSettings rampup;

  bool connected() const { return connected_; }
  const std::vector<int>& userSockets() const { return userSockets_; }
  // A normal run, or a rampup schedule, is in progress.
  bool runInProgress() const;
  bool rampupRunning() const { return rampupRunning_; }
  const std::string& statusText() const { return statusText_; }
  long progressTotal() const { return progressTotal_; }
  std::int64_t runStartTime() const { return state_.runStartTime.load(); }
  std::int64_t runEndTime() const { return runEndTime_; }

 private:
  // Opens `userCount` connections; leaves the state not connected on any failure.
  void openConnections(const RunSettings& settings);
  void closeConnections();
  void notConnectedPrompt();
  void completeRun();
  void setStatus(std::string text);
  // Clears the abort flag, disables the run controls, sets the progress range and the start.
  void startRun(long progressTotal);
  // Creates the rows, records and work items of user `userNumber` on `socket` and starts it.
  void startUser(int userNumber, int socket, int iterations,
                 const std::shared_ptr<const std::vector<QueuedRequest>>& checked);
  void startRampupUser(const RunSettings& settings, int n,
                       const std::shared_ptr<const std::vector<QueuedRequest>>& checked);
  std::shared_ptr<const std::vector<QueuedRequest>> checkedRequests() const;
  void applyRunFlags(const RunSettings& settings);

  RunHost& host_;
  Prompter& prompter_;
  ServerLauncher& launcher_;
  RunState state_;

  std::vector<int> userSockets_;
  bool connected_ = false;
  bool normalRunActive_ = false;
  bool rampupRunning_ = false;
  bool rampupCancelled_ = false;
  std::string statusText_;
  long progressTotal_ = 0;
  std::int64_t runEndTime_ = 0;
};

}  // namespace corvane
