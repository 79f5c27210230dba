#include "engine/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

namespace corvane {

namespace {

constexpr int kEventsPerWait = 256;

// Waits with the timer's own precision: the pauses of an exchange are a few milliseconds, and a
// wait rounded up to the next millisecond would stretch every one of them.
int WaitForEvents(int epoll, epoll_event* events, const std::chrono::nanoseconds* timeout) {
  static std::atomic<bool> precise{true};
  if (precise.load(std::memory_order_relaxed)) {
    timespec ts{};
    if (timeout) {
      ts.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    const int n = ::epoll_pwait2(epoll, events, kEventsPerWait, timeout ? &ts : nullptr, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    precise.store(false, std::memory_order_relaxed);  // an older kernel: milliseconds, rounded up
  }
  int ms = -1;
  if (timeout) ms = static_cast<int>((timeout->count() + 999'999) / 1'000'000);
  return ::epoll_wait(epoll, events, kEventsPerWait, ms);
}

}  // namespace

EventLoop::EventLoop() : readBuffer_(new char[kReadBufferSize]) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    error_ = errno;
    return;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error_ = errno;
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // no client: the wake descriptor
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) error_ = errno;
}

EventLoop::~EventLoop() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epoll_ >= 0) ::close(epoll_);
}

void EventLoop::adopt(std::unique_ptr<Client> client) {
  std::unique_lock lock(lock_);
  incoming_.push_back(std::move(client));
  wake(lock);
}

void EventLoop::stopClients() {
  std::unique_lock lock(lock_);
  stopWanted_ = true;
  wake(lock);
}

void EventLoop::quit() {
  std::unique_lock lock(lock_);
  quitWanted_ = true;
  wake(lock);
}

void EventLoop::wake(std::unique_lock<std::mutex>& lock) {
  // One write wakes the loop for everything handed over until it reads it.
  if (woken_) return;
  woken_ = true;
  lock.unlock();
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventLoop::takeHandedOver() {
  std::uint64_t count;
  while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<std::unique_ptr<Client>> incoming;
  bool stop, quit;
  {
    std::lock_guard lock(lock_);
    woken_ = false;
    incoming.swap(incoming_);
    stop = std::exchange(stopWanted_, false);
    quit = quitWanted_;
  }
  for (std::unique_ptr<Client>& client : incoming) {
    clients_.push_back(std::move(client));
    clients_.back()->onStart(*this);
  }
  if (stop) {
    for (const std::unique_ptr<Client>& client : clients_) client->onStop();
  }
  if (quit) quitting_ = true;
}

void EventLoop::run() {
  if (error_ != 0) return;
  epoll_event events[kEventsPerWait];
  while (!quitting_) {
    std::chrono::nanoseconds timeout{};
    const bool timed = !heap_.empty();
    if (timed) {
      timeout = std::max(std::chrono::nanoseconds(0), heap_.front()->due_ - Clock::now());
    }
    const int n = WaitForEvents(epoll_, events, timed ? &timeout : nullptr);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      auto* client = static_cast<Client*>(events[i].data.ptr);
      if (client == nullptr) {
        takeHandedOver();
      } else {
        client->onReady(events[i].events);
      }
    }
    fireDueTimers();
  }
}

bool EventLoop::watch(int fd, Client& client, bool writable) {
  return setWatch(EPOLL_CTL_ADD, fd, client, writable);
}

bool EventLoop::rewatch(int fd, Client& client, bool writable) {
  return setWatch(EPOLL_CTL_MOD, fd, client, writable);
}

bool EventLoop::setWatch(int operation, int fd, Client& client, bool writable) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (writable ? EPOLLOUT : 0u);
  event.data.ptr = &client;
  return ::epoll_ctl(epoll_, operation, fd, &event) == 0;
}

void EventLoop::startTimer(Client& client, Clock::time_point due) {
  if (client.heapIndex_ >= 0) {
    const Clock::time_point was = client.due_;
    client.due_ = due;
    const auto index = static_cast<std::size_t>(client.heapIndex_);
    if (due < was) {
      heapUp(index);
    } else {
      heapDown(index);
    }
    return;
  }
  client.due_ = due;
  heap_.push_back(&client);
  client.heapIndex_ = static_cast<int>(heap_.size() - 1);
  heapUp(heap_.size() - 1);
}

void EventLoop::cancelTimer(Client& client) {
  if (client.heapIndex_ >= 0) heapRemove(client);
}

void EventLoop::fireDueTimers() {
  if (heap_.empty()) return;
  const Clock::time_point now = Clock::now();
  // Timers a client sets while it handles its own are due later than now, so this ends.
  while (!heap_.empty() && heap_.front()->due_ <= now) {
    Client* client = heap_.front();
    heapRemove(*client);
    client->onTimer();
  }
}

void EventLoop::heapPlace(std::size_t index, Client* client) {
  heap_[index] = client;
  client->heapIndex_ = static_cast<int>(index);
}

void EventLoop::heapUp(std::size_t index) {
  Client* moving = heap_[index];
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (!(moving->due_ < heap_[parent]->due_)) break;
    heapPlace(index, heap_[parent]);
    index = parent;
  }
  heapPlace(index, moving);
}

void EventLoop::heapDown(std::size_t index) {
  Client* moving = heap_[index];
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t child = 2 * index + 1;
    if (child >= size) break;
    if (child + 1 < size && heap_[child + 1]->due_ < heap_[child]->due_) ++child;
    if (!(heap_[child]->due_ < moving->due_)) break;
    heapPlace(index, heap_[child]);
    index = child;
  }
  heapPlace(index, moving);
}

void EventLoop::heapRemove(Client& client) {
  const auto index = static_cast<std::size_t>(client.heapIndex_);
  client.heapIndex_ = -1;
  Client* last = heap_.back();
  heap_.pop_back();
  if (last == &client) return;
  heapPlace(index, last);
  if (index > 0 && last->due_ < heap_[(index - 1) / 2]->due_) {
    heapUp(index);
  } else {
    heapDown(index);
  }
}

}  // namespace corvane
