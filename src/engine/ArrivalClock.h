// The open model's schedule on one event loop: requests start when the arrival rate says,
// whether or not earlier ones have been answered. Each loop's clock takes every loop-count-th
// arrival of the run's schedule and hands it to a free user of its loop; when no user is free
// at that moment, the request is dropped and counted, never sent late and never left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/EventLoop.h"
#include "engine/LoadProfile.h"

namespace corvane {

class Run;
class VirtualUser;

class ArrivalClock final : public EventLoop::Client {
 public:
  using Clock = std::chrono::steady_clock;

  // Arrivals first, first + stride, first + 2 stride, ... of the schedule; the statistics
  // share `shard` is its loop's.
  ArrivalClock(Run& run, int shard, std::uint64_t first, std::uint64_t stride);
  // The moment the schedule begins; set before the loop adopts the clock.
  void setZero(Clock::time_point zero) { zero_ = zero; }

  // A user of this loop is free for the next arrival (the loop's thread).
  void userFree(VirtualUser& user);
  // The schedule has no more arrivals for this loop: free users disconnect, busy ones do once
  // their exchange is over.
  bool over() const { return over_; }

  void onStart(EventLoop& loop) override;
  void onReady(std::uint32_t) override {}
  void onTimer() override;
  void onStop() override;

 private:
  void dispatchDue();
  void finish();

  Run& run_;
  EventLoop* loop_ = nullptr;
  const int shard_;
  std::uint64_t next_;  // the schedule's number of this loop's next arrival
  const std::uint64_t stride_;
  Clock::time_point zero_{};
  std::uint64_t last_;  // arrivals from this one on are past the run's iterations
  ArrivalSchedule schedule_;
  std::vector<VirtualUser*> free_;  // most recently freed last
  bool over_ = false;
};

}  // namespace corvane
