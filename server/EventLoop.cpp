#include "EventLoop.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace brennix {

EventLoop::EventLoop() {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signalFd_ = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = signalFd_;
  if (epollFd_ >= 0 &&
      (signalFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, signalFd_, &event) != 0)) {
    ::close(epollFd_);
    epollFd_ = -1;
  }
}

EventLoop::~EventLoop() {
  if (signalFd_ >= 0) ::close(signalFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

bool EventLoop::Add(int fd, std::uint32_t events, IoHandler* handler) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  if (handlers_.size() <= static_cast<std::size_t>(fd)) handlers_.resize(fd + 1024, nullptr);
  handlers_[fd] = handler;
  return true;
}

bool EventLoop::Modify(int fd, std::uint32_t events, IoHandler* handler) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) != 0) return false;
  handlers_[fd] = handler;
  return true;
}

void EventLoop::Remove(int fd) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  if (static_cast<std::size_t>(fd) < handlers_.size()) handlers_[fd] = nullptr;
}

void EventLoop::ScheduleAt(Clock::time_point due, TimerHandler* handler, std::uint64_t token) {
  timers_.push(Timer{due, timerOrder_++, handler, token});
}

int EventLoop::RunDueTimers() {
  while (!timers_.empty()) {
    const auto now = Clock::now();
    const Timer next = timers_.top();
    if (next.due > now) {
      // Round up, so the loop never wakes a moment early and spins until the timer is due.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next.due - now).count();
      return static_cast<int>(wait);
    }
    timers_.pop();
    next.handler->OnTimer(next.token);
  }
  return -1;
}

bool EventLoop::Run() {
  std::array<epoll_event, 256> events;
  while (!stopping_) {
    const int wait = RunDueTimers();
    if (stopping_) break;
    const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), wait);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < count && !stopping_; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signalFd_) {
        stopping_ = true;
        break;
      }
      // A handler may have closed this descriptor while handling an earlier event of the batch.
      if (static_cast<std::size_t>(fd) < handlers_.size() && handlers_[fd] != nullptr)
        handlers_[fd]->OnIo(fd, events[i].events);
    }
  }
  return true;
}

}  // namespace brennix
