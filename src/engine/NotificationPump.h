// Turns the notifications of a run's threads into refreshes of its owner. Any number of
// notifications fold into one pending mark; the owner takes the mark, then looks at the run.
// Notifying never blocks and never runs the owner's code: a window is woken through `wake`
// (which posts an event), a thread without an event loop waits on the pump itself. The pump also
// keeps the owner's rhythm: an owner looks at the run at most once every kNotificationInterval,
// and a notification that comes sooner waits for the rest of the interval (dueIn).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
  bool take() {
    lastTake_ = Clock::now();
    taken_ = true;
    return pending_.exchange(false, std::memory_order_seq_cst);
  }

  // How long the owner waits before it takes the next notification: the rest of the interval
  // since it last took one. Owner's thread only.
  std::chrono::milliseconds dueIn() const {
    if (!taken_) return std::chrono::milliseconds(0);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        lastTake_ + kNotificationInterval - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  bool pending() const { return pending_.load(std::memory_order_acquire); }

  // For owners without an event loop: waits until a notification is pending or the time is up,
  // and until it is due, then takes it. True when one was taken.
  bool waitAndTake(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    wakeUp_.wait_for(lock, limit, [this] { return pending_.load(std::memory_order_acquire); });
    lock.unlock();
    if (pending()) std::this_thread::sleep_for(dueIn());
    return take();
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::function<void()> wake_;
  std::atomic<bool> pending_{false};
  // When the owner last took a notification (the owner's thread alone reads and writes these).
  Clock::time_point lastTake_;
  bool taken_ = false;
  std::mutex lock_;
  std::condition_variable wakeUp_;
};

}  // namespace corvane
