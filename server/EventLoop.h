// Single-threaded epoll loop with a timer queue. Everything the server does happens in
// callbacks of this loop, so nothing it does needs a lock, and a delayed response is a timer
// rather than a sleeping thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <queue>
#include <vector>

namespace brennix {

class IoHandler {
 public:
  virtual void OnIo(int fd, std::uint32_t events) = 0;

 protected:
  ~IoHandler() = default;
};

class TimerHandler {
 public:
  virtual void OnTimer(std::uint64_t token) = 0;

 protected:
  ~TimerHandler() = default;
};

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool ok() const { return epollFd_ >= 0; }

  // Watches a descriptor (level-triggered) on behalf of a handler; false on failure.
  bool Add(int fd, std::uint32_t events, IoHandler* handler);
  bool Modify(int fd, std::uint32_t events, IoHandler* handler);
  // Forgets a descriptor; call before closing it.
  void Remove(int fd);

  // Calls handler->OnTimer(token) once the time has come. Timers that are due at the same time
  // run in the order they were scheduled.
  void ScheduleAt(Clock::time_point due, TimerHandler* handler, std::uint64_t token);

  // Runs until SIGINT or SIGTERM arrives (they are blocked and read through a descriptor, so
  // the loop always ends between two callbacks) or Stop() is called. False when the loop could
  // not wait for events.
  bool Run();
  void Stop() { stopping_ = true; }

 private:
  struct Timer {
    Clock::time_point due;
    std::uint64_t order;
    TimerHandler* handler;
    std::uint64_t token;
    bool operator>(const Timer& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };

  int RunDueTimers();  // the wait in ms until the next timer, or -1 when none is left

  std::vector<IoHandler*> handlers_;  // indexed by descriptor
  int epollFd_ = -1;
  int signalFd_ = -1;
  bool stopping_ = false;
  std::uint64_t timerOrder_ = 0;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
};

}  // namespace brennix
