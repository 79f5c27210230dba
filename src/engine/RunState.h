// What the virtual users of a run share with the owner that started them: the result store,
// a few counters and flags, and the notification path back to the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/ResultStore.h"

namespace corvane {

// The owner of a run is told of changes through this interface, from any thread. It must
// never block: the window posts an event, the headless runner wakes its loop.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void postResultUpdate() = 0;
};

class RunState {
 public:
  explicit RunState(RunObserver& observer) : observer_(observer) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  ResultStore resultStore;

  // Users of the current run that have not ended; -1 once a normal run has completed.
  std::atomic<int> activeUsers{0};
  // Set by Abort; users look at it before every request.
  std::atomic<bool> abortRequested{false};
  std::atomic<bool> prefixConnect{true};
  std::atomic<bool> suffixDisconnect{true};
  // Wall-clock seconds at the start of the run.
  std::atomic<std::int64_t> runStartTime{0};
  // Responses recorded in the current run: the progress indicator's position.
  std::atomic<long> progressPosition{0};
  // The pause taken three times in every exchange.
  std::atomic<std::int64_t> pauseMicros{2000};
  // Threads that have not yet returned, counting the moments after a user's final
  // notification; the owner may go away only when this is zero.
  std::atomic<int> livingThreads{0};

  // Notifies the owner, coalesced: at most one notification is pending at a time. A change
  // made before this call is seen by the handler that the pending notification runs, because
  // the handler takes the pending mark back before it looks at the state.
  void notifyOwner() {
    if (!updatePending_.exchange(true, std::memory_order_acq_rel)) observer_.postResultUpdate();
  }

  // Called by the owner first thing when it handles a notification.
  void takeNotification() { updatePending_.store(false, std::memory_order_seq_cst); }

  std::chrono::microseconds pause() const {
    return std::chrono::microseconds(pauseMicros.load(std::memory_order_relaxed));
  }

 private:
  RunObserver& observer_;
  std::atomic<bool> updatePending_{false};
};

}  // namespace corvane
