// Turns the notifications of a run's threads into refreshes of its owner. Any number of
// notifications fold into one pending mark; the owner takes the mark, then looks at the run.
// Notifying never blocks and never runs the owner's code: a window is woken through `wake`
// (which posts an event), a thread without an event loop waits on the pump itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace corvane {

// How often an owner need look at a run. Notifications that come faster fold into the one still
// pending, which leaves the processor to the users.
inline constexpr std::chrono::milliseconds kNotificationInterval{15};

class NotificationPump {
 public:
  // `wake` is called, from whichever thread notifies, when a notification arrives while none is
  // pending. It must not block.
  explicit NotificationPump(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  NotificationPump(const NotificationPump&) = delete;
  NotificationPump& operator=(const NotificationPump&) = delete;

  // Something changed. Any thread.
  void notify() {
    // Looked at before it is written: while a notification is pending, the many threads of a
    // run only read the mark and do not fight over its cache line. The fence orders the
    // caller's change before that look, against the owner's take(): an owner that takes the
    // mark after this look sees the change.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (pending_.load(std::memory_order_relaxed)) return;
    if (pending_.exchange(true, std::memory_order_seq_cst)) return;
    { std::lock_guard lock(lock_); }
    wakeUp_.notify_all();
    if (wake_) wake_();
  }

  // The owner takes the pending mark before it looks at the run, so that a change made after
  // it looked notifies again. True when a notification was pending.
  bool take() { return pending_.exchange(false, std::memory_order_seq_cst); }

  bool pending() const { return pending_.load(std::memory_order_acquire); }

  // For owners without an event loop: waits until a notification is pending or the time is up,
  // then takes it. True when one was taken.
  bool waitAndTake(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    wakeUp_.wait_for(lock, limit, [this] { return pending_.load(std::memory_order_acquire); });
    lock.unlock();
    return take();
  }

 private:
  std::function<void()> wake_;
  std::atomic<bool> pending_{false};
  std::mutex lock_;
  std::condition_variable wakeUp_;
};

}  // namespace corvane
