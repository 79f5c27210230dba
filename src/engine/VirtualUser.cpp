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

namespace {

std::string OutOfStepText() {
  return "(protocol error: the server sent data that no request asked for, so its answers no "
         "longer match the requests; this user stopped here)";
}

std::string TimedOutText(int limitMs) {
  return "(no answer within the exchange time limit of " + std::to_string(limitMs) +
         " ms; this user stopped here)";
}

std::string ConnectTimedOutText(int limitMs) {
  return "(no reply to CONNECT within the exchange time limit of " + std::to_string(limitMs) +
         " ms; this user stopped before sending anything)";
}

}  // namespace

void VirtualUserThread(std::unique_ptr<VirtualUser> user) {
  Run& run = *user->run;
  RunState& state = run.state();
  const RunPlan& plan = run.plan();
  const int fd = user->socket;
  const UserRows& rows = user->rows;
  const std::size_t perIteration = rows.requests->size();
  const int limitMs = plan.settings.exchangeTimeoutMs;
  const std::chrono::milliseconds limit(limitMs);

  // Records how row `item` ended: in the sink, in the statistics and in the progress. `micros`
  // is the row's time (the whole exchange, the tester's pauses included; negative for none),
  // `serverMicros` the server's time that the statistics measure. The tester's own errors come
  // here too, with their code and no server time (negative): they show in the results and
  // count as errors everywhere, but not as answers.
  auto recordAnswer = [&](std::size_t item, bool ok, std::string_view code, std::string response,
                          std::int64_t micros, std::int64_t serverMicros,
                          std::chrono::steady_clock::time_point when) {
    const QueuedRequest& request = rows.request(item);
    ResultRow row;
    row.user = rows.user;
    row.iteration = rows.iteration(item);
    row.queueNumber = request.number;
    ResultRecord& record = row.record;
    record.status = ok ? kStatusAnsweredOk : kStatusAnsweredError;
    record.responseMicros = micros;
    record.errorCode = ErrorCode(code);
    record.response = std::move(response);
    record.messageNumber = request.number;
    record.relativeSeconds =
        static_cast<std::int32_t>(WallClockSeconds() - state.runStartTime.load());
    const int type = run.typeIndexOf(item % perIteration);
    const std::int64_t runMicros = MicrosBetween(state.steadyStart, when);
    if (serverMicros >= 0) {
      run.statistics().recordAnswer(rows.user, type, serverMicros, record.errorCode.view(), ok,
                                    runMicros);
    } else {
      run.statistics().recordFailure(rows.user, type, record.errorCode.view(), runMicros);
    }
    run.sink().recordAnswer(rows.firstKey + static_cast<std::int64_t>(item), std::move(row));
    state.progressPosition.fetch_add(1, std::memory_order_relaxed);
    if (!ok) state.errorsRecorded.fetch_add(1, std::memory_order_relaxed);
    run.pump().notify();
  };

  const std::size_t count = rows.count();
  std::size_t item = 0;
  bool inFlight = false;
  bool endedEarly = false;
  if (plan.settings.prefixConnect && !state.abortRequested.load(std::memory_order_acquire)) {
    const auto t0 = std::chrono::steady_clock::now();
    const ControlResult connected = ControlExchange(fd, kConnectFrame, limit);
    const auto t1 = std::chrono::steady_clock::now();
    if (connected == ControlResult::TimedOut &&
        !state.abortRequested.load(std::memory_order_acquire)) {
      // A reply that comes later belongs to no request: nothing more is sent on this
      // connection, and the first row says why.
      state.timedOut.fetch_add(1, std::memory_order_relaxed);
      run.sink().markSent(rows.firstKey, rows.request(0).number);
      recordAnswer(0, false, kTimedOutCode, ConnectTimedOutText(limitMs), MicrosBetween(t0, t1), -1,
                   t1);
      item = 1;
      endedEarly = true;
    }
  }
  for (; item < count && !endedEarly; ++item) {
    if (state.abortRequested.load(std::memory_order_acquire)) break;
    const QueuedRequest& request = rows.request(item);
    const std::int64_t key = rows.firstKey + static_cast<std::int64_t>(item);

    // Bytes waiting before a request is sent belong to no request: whatever the server says
    // next could not be matched to this request, so the user ends here.
    if (BytesWaiting(fd)) {
      state.outOfStep.fetch_add(1, std::memory_order_relaxed);
      recordAnswer(item, false, kOutOfStepCode, OutOfStepText(), -1, -1,
                   std::chrono::steady_clock::now());
      ++item;
      endedEarly = true;
      break;
    }

    run.sink().markSent(key, request.number);
    run.pump().notify();

    // The row's time is the exchange alone: marking the row sent (which may wait for the
    // sink's lock) and waking the owner come before it.
    const auto t0 = std::chrono::steady_clock::now();
    Exchange exchange = ExchangeRequest(fd, request.message, plan.pause, limit);
    const auto t1 = std::chrono::steady_clock::now();
    if (exchange.result == Exchange::Result::TimedOut) {
      state.timedOut.fetch_add(1, std::memory_order_relaxed);
      recordAnswer(item, false, kTimedOutCode, TimedOutText(limitMs), MicrosBetween(t0, t1), -1,
                   t1);
      ++item;
      endedEarly = true;
      break;
    }
    if (exchange.result != Exchange::Result::Answered) {
      state.brokenConnections.fetch_add(1, std::memory_order_relaxed);
      inFlight = true;
      break;
    }

    const Classification c = ClassifyResponse(exchange.response);
    recordAnswer(item, c.outcome == ResponseOutcome::Ok, c.errorCode, std::move(exchange.response),
                 MicrosBetween(t0, t1), exchange.serverMicros, t1);
  }

  // DISCONNECT only after the whole list: an aborted or broken user just ends, and so does a
  // user that ended on an error of its own (its row is recorded, so `item` is past it).
  if (!endedEarly && item == count && plan.settings.suffixDisconnect) {
    ControlExchange(fd, kDisconnectFrame, limit);
  }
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

int StartVirtualUserThread(std::unique_ptr<VirtualUser>& user) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kUserStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, &ThreadEntry, user.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return rc;
  (void)user.release();
  return 0;
}

}  // namespace corvane
