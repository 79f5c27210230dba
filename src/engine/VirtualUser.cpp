#include "engine/VirtualUser.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "engine/Run.h"
#include "engine/RunTimes.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {

namespace {

// Users keep little on their stacks; a small stack lets thousands of them run at once.
constexpr std::size_t kUserStackSize = 256 * 1024;

std::int64_t MicrosBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

void VirtualUserThread(std::unique_ptr<VirtualUser> user) {
  Run& run = *user->run;
  RunState& state = run.state();
  const RunPlan& plan = run.plan();
  const int fd = user->socket;
  const UserRows& rows = user->rows;
  const std::size_t perIteration = rows.requests->size();

  if (plan.settings.prefixConnect) ControlExchange(fd, kConnectFrame);

  const std::size_t count = rows.count();
  std::size_t item = 0;
  bool inFlight = false;
  for (; item < count; ++item) {
    if (state.abortRequested.load(std::memory_order_acquire)) break;
    const QueuedRequest& request = rows.request(item);
    const std::int64_t key = rows.firstKey + static_cast<std::int64_t>(item);

    const auto t0 = std::chrono::steady_clock::now();
    run.sink().markSent(key, request.number);
    run.pump().notify();

    std::optional<std::string> response = RequestExchange(fd, request.message, plan.pause);
    if (!response) {
      inFlight = true;
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();

    ResultRow row;
    row.user = rows.user;
    row.iteration = rows.iteration(item);
    row.queueNumber = request.number;
    Classification c = ClassifyResponse(*response);
    const bool ok = c.outcome == ResponseOutcome::Ok;
    ResultRecord& record = row.record;
    record.status = ok ? kStatusAnsweredOk : kStatusAnsweredError;
    record.responseMicros = MicrosBetween(t0, t1);
    record.errorCode = ErrorCode(c.errorCode);
    record.response = std::move(*response);
    record.messageNumber = request.number;
    record.relativeSeconds =
        static_cast<std::int32_t>(WallClockSeconds() - state.runStartTime.load());

    run.statistics().recordAnswer(rows.user, run.typeIndexOf(item % perIteration),
                                  record.responseMicros, record.errorCode.view(), ok,
                                  MicrosBetween(state.steadyStart, t1));
    run.sink().recordAnswer(key, std::move(row));
    state.progressPosition.fetch_add(1, std::memory_order_relaxed);
    run.pump().notify();
  }

  // DISCONNECT only after the whole list: an aborted or broken user just ends.
  if (item == count && plan.settings.suffixDisconnect) ControlExchange(fd, kDisconnectFrame);
  if (item < count) run.sink().userEnded(rows, item, inFlight);

  user.reset();
  state.activeUsers.fetch_sub(1, std::memory_order_acq_rel);
  run.pump().notify();
  run.userThreadEnded();
}

namespace {
void* ThreadEntry(void* arg) {
  VirtualUserThread(std::unique_ptr<VirtualUser>(static_cast<VirtualUser*>(arg)));
  return nullptr;
}
}  // namespace

bool StartVirtualUserThread(std::unique_ptr<VirtualUser>& user) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kUserStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, &ThreadEntry, user.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return false;
  (void)user.release();
  return true;
}

}  // namespace corvane
