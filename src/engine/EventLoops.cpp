#include "engine/EventLoops.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvane {

int EventLoops::CoresAvailable() {
  // The cores this process may run on, which a CPU set or a container may keep below the
  // machine's.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int EventLoops::CountFor(int wanted, int users, bool serverHere) {
  int count = wanted > 0 ? wanted : CoresAvailable() - (serverHere ? 1 : 0);
  return std::clamp(count, 1, std::max(1, users));
}

EventLoops::EventLoops(int wanted, int users, bool serverHere) {
  const int count = CountFor(wanted, users, serverHere);
  for (int i = 0; i < count; ++i) {
    auto loop = std::make_unique<EventLoop>();
    if (loop->error() != 0) {
      error_ = loop->error();
      break;
    }
    try {
      threads_.emplace_back([raw = loop.get()] { raw->run(); });
    } catch (const std::system_error& refused) {
      error_ = refused.code().value() != 0 ? refused.code().value() : EAGAIN;
      break;
    }
    loops_.push_back(std::move(loop));
  }
}

EventLoops::~EventLoops() {
  stop();
}

void EventLoops::stopClients() {
  for (const auto& loop : loops_) loop->stopClients();
}

void EventLoops::stop() {
  for (const auto& loop : loops_) loop->quit();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  loops_.clear();
}

}  // namespace corvane
