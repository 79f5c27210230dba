#include "engine/ArrivalClock.h"

#include <limits>

#include "engine/Run.h"
#include "engine/VirtualUser.h"

namespace corvane {

ArrivalClock::ArrivalClock(Run& run, int shard, std::uint64_t first, std::uint64_t stride)
    : run_(run),
      shard_(shard),
      next_(first),
      stride_(stride),
      last_(std::numeric_limits<std::uint64_t>::max()),
      schedule_(run.plan().load.schedule()) {
  const RunPlan& plan = run.plan();
  // With the iterations as a cap, the schedule ends after that many passes over the queue.
  if (plan.load.iterationsCap) {
    last_ = static_cast<std::uint64_t>(plan.settings.iterations) * plan.requests->size();
  }
}

void ArrivalClock::onStart(EventLoop& loop) {
  loop_ = &loop;
  dispatchDue();
}

void ArrivalClock::userFree(VirtualUser& user) {
  free_.push_back(&user);
}

void ArrivalClock::onTimer() {
  dispatchDue();
}

void ArrivalClock::onStop() {
  // Abort: nothing more is sent; every user ends on its own stop.
  if (over_) return;
  over_ = true;
  loop_->cancelTimer(*this);
  free_.clear();
  run_.userEnded();
}

void ArrivalClock::dispatchDue() {
  RunState& state = run_.state();
  const std::size_t queueSize = run_.plan().requests->size();
  const auto now = Clock::now();
  for (;;) {
    // A clock adopted after Abort had its stop already: it ends at once.
    if (next_ >= last_ || state.dataRanOut.load(std::memory_order_acquire) ||
        state.abortRequested.load(std::memory_order_acquire)) {
      finish();
      return;
    }
    const std::optional<std::int64_t> start = schedule_.startOf(next_);
    if (!start) {
      finish();
      return;
    }
    const Clock::time_point due = zero_ + std::chrono::microseconds(*start);
    if (due > now) {
      loop_->startTimer(*this, due);
      return;
    }
    const std::size_t queueIndex = static_cast<std::size_t>(next_ % queueSize);
    const int pass = static_cast<int>(next_ / queueSize) + 1;
    next_ += stride_;
    // A late loop hands out every arrival that is due, each with its own intended start, so
    // that the lateness shows in their latencies instead of vanishing.
    VirtualUser* user = nullptr;
    while (!free_.empty() && user == nullptr) {
      VirtualUser* candidate = free_.back();
      free_.pop_back();
      if (candidate->free()) user = candidate;
    }
    if (user != nullptr) {
      // A user that could not take it (the data ran out) is still free for the end.
      if (!user->serve(queueIndex, pass, due)) free_.push_back(user);
      continue;
    }
    state.dropped.fetch_add(1, std::memory_order_relaxed);
    const auto runMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(due - state.steadyStart).count();
    run_.statistics().recordDropped(shard_, run_.typeIndexOf(queueIndex), runMicros);
  }
}

void ArrivalClock::finish() {
  if (over_) return;
  over_ = true;
  std::vector<VirtualUser*> waiting;
  waiting.swap(free_);
  for (VirtualUser* user : waiting) {
    if (user->free()) user->scheduleOver();
  }
  // The clock counts among the run's living users until its schedule is done, so that the
  // run never ends while arrivals are still to come.
  run_.userEnded();
}

}  // namespace corvane
