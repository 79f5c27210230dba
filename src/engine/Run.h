// One load test, driving itself on a control thread of its own: it resolves the host, opens
// the connections, creates the rows, starts the virtual users (all at once, or in the steps of
// the rampup schedule), waits for them and ends the run. Its owner only starts it, asks it to
// stop and looks at it when the notification pump says something changed: the run never waits
// for its owner and never runs code on the owner's thread. Every wait of the control thread
// ends at once when a stop is requested.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/EventLoops.h"
#include "engine/NotificationPump.h"
#include "engine/ResultSink.h"
#include "engine/RunPlan.h"
#include "engine/RunState.h"
#include "protocol/Connection.h"
#include "stats/RunStatistics.h"

namespace corvane {

class ArrivalClock;

enum class RunPhase {
  Idle,        // created, not started
  Connecting,  // resolving the host and opening one connection per user (normal mode)
  Running,     // users are running; in rampup mode, after the schedule has started them all
  Ramping,     // the rampup schedule is starting users in steps
  Stopping,    // a stop was requested; users are being woken and awaited
  Finished,    // every user has ended and every connection of the run is closed
};

enum class RunOutcome {
  None,          // not finished yet
  Completed,     // every user ended by itself
  Aborted,       // stopped on request
  NotConnected,  // the host could not be resolved or a connection was refused; no row created
                 // (connectError() says why)
  SocketFailed,  // the system refused a socket; no row created
};

const char* PhaseName(RunPhase phase);

// Why a user was not started: "the system refused a thread for this user: REASON" (when no
// event loop could be made for the run), and the same for a socket.
std::string ThreadRefusedText(int error);
std::string SocketRefusedText(int error);

class Run {
 public:
  // `sink` and `pump` must outlive the run. A `previous` run still going (the last users of a
  // rampup run) is stopped and awaited by this run's control thread before it begins.
  Run(RunPlan plan, ResultSink& sink, NotificationPump& pump, std::shared_ptr<Run> previous = {});
  // Stops the run and waits for its control thread and every user.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void start();
  // Abort: sets the abort flag, ends every wait of the control thread, shuts every socket of
  // the run down (which ends each user's wait for its socket, a connect's included) and has the
  // loops end their users' pauses. Returns at once; any thread.
  void requestStop();
  // Waits until the run has finished and every one of its threads has returned.
  void join();

  RunPhase phase() const;
  RunOutcome outcome() const;
  bool finished() const { return phase() == RunPhase::Finished; }
  // A rampup run whose schedule has started every user (its last users may still run).
  bool scheduleDone() const;
  // Every connection of a normal run is open, or a rampup run holds its connections.
  bool connected() const;

  const RunPlan& plan() const { return plan_; }
  RunState& state() { return state_; }
  const RunState& state() const { return state_; }
  stats::RunStatistics& statistics() { return *statistics_; }
  const stats::RunStatistics& statistics() const { return *statistics_; }

  // Rows the run has created so far.
  long rowsCreated() const;
  // Wall-clock seconds; the end is 0 until the run has ended (in rampup mode too, where users
  // go on after the schedule has started the last one).
  std::int64_t startTime() const;
  std::int64_t endTime() const;
  // "Start Time- …" while the run goes on; in rampup mode, once the schedule has started every
  // user, how many of them are still running; the summary once the run has ended.
  std::string statusText() const;
  // Why the system refused a socket (errno), when the outcome is SocketFailed or a rampup run
  // skipped users for it; 0 otherwise.
  int socketError() const;
  // Why the last connection the run tried could not be opened: "cannot resolve HOST: REASON"
  // or "cannot reach HOST:PORT (REASON)"; empty while every connection opened. Set when the
  // outcome is NotConnected, and when a rampup run skipped users for it.
  std::string connectError() const;
  // Users that were not started: in a rampup run because their connection could not be opened,
  // in any run because the system refused the threads of its event loops. Their rows are in the
  // run, unanswered, and count as failed.
  int usersNotStarted() const;
  // Why, with how many users each.
  std::vector<std::pair<std::string, int>> notStartedReasons() const;
  // Users of a rampup run whose connection opened.
  int usersConnected() const;
  // The run's sockets, in user order.
  std::vector<int> sockets() const;
  // Time since the run began on the steady clock, in microseconds.
  std::int64_t elapsedMicros() const;
  // How long the run took, in microseconds: until now while it goes on, until it finished after.
  std::int64_t durationMicros() const;
  // When a rampup run's schedule had started its last user, on the same clock; 0 before.
  std::int64_t scheduleEndMicros() const;

  // For the run's own virtual users.
  ResultSink& sink() { return sink_; }
  NotificationPump& pump() { return pump_; }
  // The statistics' index of the request type of planned request `index`.
  int typeIndexOf(std::size_t index) const { return typeOfRequest_[index]; }
  // A user has ended; after this call it touches nothing of the run.
  void userEnded();

  // Rows are made one request at a time: a duration or an arrival rate ends the run.
  bool dynamicRows() const { return plan_.load.rowsMadeAsItGoes(); }
  // When a duration run's time is up (on the steady clock).
  std::chrono::steady_clock::time_point endsAt() const { return endsAt_; }
  // The row of one request of user `user`: request `queueIndex` of iteration `iteration`.
  UserRows addRequestRow(int user, int iteration, std::size_t queueIndex);
  // Open model: the arrival clock of a loop (null before the run has made them), and a user's
  // note that its connection is ready for arrivals (or that it ended before).
  ArrivalClock* clockOf(int shard) const;
  void userReady();
  // A user found no row left in the data file: the run stops cleanly, saying why.
  void dataRanOut();
  // Why the run ended before its time or its iterations were over (the data ran out); empty
  // otherwise.
  std::string endNote() const;
  // How long the run lasts by its load profile, in microseconds (0: its iterations end it),
  // and how much of that is left (from the schedule's start in the open model).
  std::int64_t plannedMicros() const;
  std::int64_t timeLeftMicros() const;

 private:
  void control(std::stop_token stop);
  void runNormal(std::stop_token stop);
  void runRampup(std::stop_token stop);
  // Opens a connection for one more user into the socket list and says how that went.
  enum class Opened { Yes, NotResolved, NoSocket, Refused, Stopped };
  // Each address of `host` is tried in turn (see OpenConnection); the socket being connected is
  // in the socket list meanwhile, so that requestStop can shut it down, and leaves it again
  // when it fails. The socket opened goes to `opened` when it is given.
  Opened openConnection(const std::stop_token& stop, const Resolution& host, int* opened = nullptr);
  // `host` is what the settings' host resolved to, which tells whether the server shares this
  // computer with the loops.
  void beginRun(const Resolution& host);
  // Makes the event loops that will carry the users.
  void startLoops(const Resolution& host);
  // Creates the rows of user `number` and counts them as planned.
  UserRows planUser(int number);
  void startUser(int number, int socket);
  // A user that cannot start: its rows are created and left unanswered with `reason`.
  void addUnstartedUser(int number, const std::string& reason);
  // Rows planned for a user that was not started: left unanswered with `reason`, and counted.
  void userNotStarted(const UserRows& rows, const std::string& reason);
  // Waits until every user has ended (or a stop was requested, which ends them soon).
  void waitForUsers(std::stop_token stop);
  // Open model: waits until every started user is ready, then starts the loops' arrival
  // clocks on one common start.
  void startSchedule(std::stop_token stop);
  // Waits for the time given or a stop request, closing seconds of the statistics meanwhile.
  void pause(const std::stop_token& stop, std::chrono::milliseconds time);
  void closeSockets();
  void finish(RunOutcome outcome);
  void setPhase(RunPhase phase);
  // A copy of a member guarded by lock_.
  template <typename T>
  T locked(const T& member) const {
    std::lock_guard lock(lock_);
    return member;
  }

  RunPlan plan_;
  ResultSink& sink_;
  NotificationPump& pump_;
  std::shared_ptr<Run> previous_;
  RunState state_;
  std::unique_ptr<stats::RunStatistics> statistics_;
  std::vector<int> typeOfRequest_;  // statistics type index of each planned request
  std::chrono::steady_clock::time_point endsAt_ = std::chrono::steady_clock::time_point::max();
  // Each request of the queue alone, for the rows made one request at a time.
  std::vector<std::shared_ptr<const std::vector<QueuedRequest>>> singleRequests_;
  // How many requests of each statistics type index one iteration of a user sends.
  std::vector<std::pair<int, std::uint64_t>> requestsPerType_;

  mutable std::mutex lock_;  // guards what follows and is the control thread's wait lock
  std::condition_variable_any wake_;
  RunPhase phase_ = RunPhase::Idle;
  RunOutcome outcome_ = RunOutcome::None;
  bool scheduleDone_ = false;
  bool connected_ = false;
  bool stopRequested_ = false;
  bool begun_ = false;  // the run has started: its start time is set and rows may exist
  std::vector<int> sockets_;
  std::unique_ptr<EventLoops> loops_;  // made by the control thread when the run begins
  // Open model: one clock per loop, made with the loops; owned here until a loop adopts it.
  std::vector<ArrivalClock*> clocks_;
  std::vector<std::unique_ptr<ArrivalClock>> unadoptedClocks_;
  std::chrono::steady_clock::time_point scheduleZero_{};
  bool scheduleStarted_ = false;
  std::string endNote_;
  std::atomic<long> rowsCreated_{0};
  int socketError_ = 0;
  std::string connectError_;
  int usersNotStarted_ = 0;
  std::map<std::string, int> notStartedReasons_;
  int usersConnected_ = 0;
  int usersStarted_ = 0;  // users handed to a loop
  int usersPlanned_ = 0;  // users of the rampup schedule
  std::int64_t scheduleEndMicros_ = 0;
  std::int64_t endTime_ = 0;
  std::string statusText_;
  std::int64_t durationMicros_ = 0;

  std::mutex joinLock_;
  std::jthread control_;
};

}  // namespace corvane
