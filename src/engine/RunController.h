// The owner's side of a run: turns Send into a validated plan and a started run, Abort into a
// stop request, and the run's notifications into what the owner shows, ending with the
// completion message or the not-connected prompt and the server launch. Lives on the owner's
// thread and never waits for a run: the run drives itself on its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/LoadProfile.h"
#include "engine/NotificationPump.h"
#include "engine/Prompter.h"
#include "engine/RampupSchedule.h"
#include "engine/ResultSink.h"
#include "engine/Run.h"
#include "engine/RunHost.h"
#include "engine/RunSettings.h"
#include "engine/ServerLauncher.h"

namespace corvane {

inline constexpr const char* kNoCheckedRequestText = "Please check atleast one request to proceed.";
inline constexpr const char* kProcessCompletedText = "Process completed.";
inline constexpr const char* kProcessAbortedText = "Process aborted.";
inline constexpr const char* kSocketFailedText = "Could not create socket. Operation stopped.";
inline constexpr const char* kUnableToStartText = "Sorry!!! I am unable to start Corvane. :(";
// Send refused in rampup mode while a run is in progress: Abort while it can be pressed, else
// waiting.
inline constexpr const char* kRampupRunningText =
    "A rampup run is still starting users. Wait until it has finished or press Abort.";
inline constexpr const char* kRunStoppingText = "The run is stopping. Wait until it has ended.";
extern const char* const kNotConnectedText;

// The question asked when the server that answered its control endpoint accepts connections on
// another port than the settings name: "The server is running at 127.0.0.1:1300, not at port
// 1200. Use port 1300?"
std::string OtherPortQuestion(const ServerEndpoint& found, int configuredPort);

// What to say when the system refused a socket for lack of file descriptors (errno EMFILE or
// ENFILE): the limit and how to raise it. Empty for other errors.
std::string OutOfDescriptorsText(int error);

// Raises this process's soft limit of open files to its hard limit, so that as many users run
// as the system lets one process have connections.
void RaiseOpenFileLimit();

// Descriptors a run of `users` needs at least: one a user, the descriptors open now, two for
// each of its `loops` and a few for its files.
long DescriptorsNeeded(long users, int loops);

// When the soft limit of open files is below what a run of `users` needs, what to say: the
// numbers and how to raise the limit. Empty when the limit is high enough.
std::string TooFewDescriptorsText(long users, int loops);

// Why the queue row numbered `number` cannot be sent: its body of `bodyBytes` (the message and
// its closing "|") does not fit the 8-digit length field.
std::string RequestTooLongText(int number, std::size_t bodyBytes);

class RunController {
 public:
  // Rows go to `sink`: the window's result store, the headless runner's files. The pump's wake
  // function tells the owner that the run changed; the owner then calls OnResultUpdate.
  RunController(RunHost& host, Prompter& prompter, ServerLauncher& launcher, ResultSink& sink,
                std::function<void()> wake = {});
  // Stops a run in progress and waits for it.
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  void OnSend();
  // Asks the run to stop and returns at once; the run's end is seen as a notification.
  void OnAbort();
  // Toggles between opening one connection per user and closing them. The connections are
  // opened off the owner's thread; Abort ends the attempt.
  void OnConnect();
  // Handles what the run notified: shows it through the host and ends the run once it has
  // finished.
  void OnResultUpdate();
  // Stops a run in progress and waits until every thread of it has returned; the owner calls
  // it before it goes away.
  void Shutdown();

  NotificationPump& pump() { return pump_; }
  // The current (or last) run's shared state; an idle one before the first run.
  RunState& state();
  // The current (or last) run; null before the first.
  Run* run() { return run_.get(); }
  const Run* run() const { return run_.get(); }

  RampupSettings rampup;
  // The pause taken three times in every exchange.
  std::chrono::microseconds pause{2000};
  // Event-loop threads that carry a run's users; 0 gives one per core.
  int ioThreads = 0;
  // Duration, arrival rate, think time, pacing and data file of the next run.
  LoadProfile load;
  // Called with every run's plan just before the run is made (the runner's part of a run
  // spread over several processes sets its share there).
  std::function<void(RunPlan&)> preparePlan;
  // Whether the end of a normal run is announced with "Process completed." or "Process
  // aborted."; a host without a person in front of it reports the run its own way.
  bool announceCompletion = true;

  RunPhase phase() const;
  bool connected() const;
  std::vector<int> userSockets() const;
  // A run is in progress: connecting, running, ramping or stopping, including the last users
  // of a rampup run after its schedule; or the Connect command's connections are being opened,
  // or the server is being looked for or started.
  bool runInProgress() const;
  // Work that waits is going on off the owner's thread: the Connect command's connections, the
  // search for the server and its start.
  bool waiting() const { return task_.joinable(); }
  // The rampup schedule is still starting users.
  bool rampupRunning() const;
  // The current run has finished and its end has been handled.
  bool runOver() const { return run_ && endHandled_; }

  // Connections opened by the Connect command are open.
  bool ownConnections() const { return ownConnected_; }
  // The last users of a rampup run go on after its schedule; Send may start the next run
  // then, which stops them first.
  bool lastUsersRunning() const;

  // The run's status line; for a run that could not connect, why (Run::connectError).
  std::string statusText() const;
  long progressTotal() const { return progressTotal_; }
  long progressPosition() const;
  std::int64_t runStartTime() const;
  std::int64_t runEndTime() const;

 private:
  void closeOwnSockets();
  // Runs `work` on a thread of its own, then `done` on the owner's thread (from
  // OnResultUpdate) unless a stop was requested in the meantime.
  void startTask(std::function<void(std::stop_token)> work, std::function<void()> done);
  // Stops the task and waits for it; its `done` is dropped.
  void stopTask();
  // Joins the task (done or stopped) and hands back its `done`.
  std::function<void()> endTask();
  void notConnectedPrompt();
  // After the server was looked for and, when needed, started: Send again when it was found,
  // else let the user choose the program (`chooseNext`) or say it could not be started.
  void afterServerSearch(bool found, bool chooseNext, int port);
  // Looks for the server, starting `program` first when it is not found.
  void searchForServer(const std::string& program, const std::string& folder, int port,
                       bool chooseNext);
  // A server was found: Send again, on the port it named when that differs from the settings'
  // and the user agrees to it.
  void sendToFoundServer();
  void handleEnd();

  RunHost& host_;
  Prompter& prompter_;
  ServerLauncher& launcher_;
  NotificationPump pump_;
  ResultSink& sink_;
  RunState idleState_;

  std::shared_ptr<Run> run_;
  bool endHandled_ = false;
  long progressTotal_ = 0;
  // Connections opened by the Connect command itself, outside a run.
  std::vector<int> ownSockets_;
  bool ownConnected_ = false;
  // The one task that waits off the owner's thread, and what follows it on the owner's thread.
  std::jthread task_;
  std::atomic<bool> taskDone_{false};
  std::function<void()> afterTask_;
};

}  // namespace corvane
