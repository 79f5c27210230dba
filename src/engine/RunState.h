// What the virtual users of one run share with the run that started them: a few counters and
// flags. Everything else a user needs it holds itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane {

struct RunState {
  // Users of the run that have not ended; -1 once a normal run has completed. A user counts
  // from its creation, so that a user that ends at once never brings the count to zero while
  // a later user of the same run has yet to begin.
  std::atomic<int> activeUsers{0};
  // Set by Abort; users look at it before every request.
  std::atomic<bool> abortRequested{false};
  // Users that have not yet let go of the run, counting the moments after a user's final
  // notification; the run is over for its owner only when this is zero.
  std::atomic<int> livingThreads{0};
  // Responses recorded in the run: the progress indicator's position.
  std::atomic<long> progressPosition{0};
  // Of those, the ones that did not end OK (an error code, the tester's own included).
  std::atomic<long> errorsRecorded{0};
  // Users that stopped early because the server closed or reset their connection, because it
  // answered out of step, or because an exchange ran out of time.
  std::atomic<int> brokenConnections{0};
  std::atomic<int> outOfStep{0};
  std::atomic<int> timedOut{0};
  // Open model: users that have made their connection ready (or ended before), which the
  // schedule waits for; and the requests it dropped for want of a free user.
  std::atomic<int> usersReady{0};
  std::atomic<std::uint64_t> dropped{0};
  // The data file ran out of rows (and wrapping was not asked for): users end at their next
  // request, and the schedule stops.
  std::atomic<bool> dataRanOut{false};
  // Wall-clock seconds at the start of the run, the origin of every row's relative time.
  std::atomic<std::int64_t> runStartTime{0};
  // The same moment on the steady clock, the origin of the per-second statistics, and on the
  // wall clock in microseconds.
  std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();
  std::int64_t wallStartMicros = 0;
};

}  // namespace corvane
