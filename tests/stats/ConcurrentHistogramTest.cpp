#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stats/ConcurrentHistogram.h"

namespace corvane::stats {
namespace {

// A spread of values (0 to beyond the top) that differs per thread and per sample.
std::int64_t ValueOf(int thread, int i) {
  std::uint64_t x = (static_cast<std::uint64_t>(thread) << 32) + static_cast<std::uint64_t>(i);
  x = (x ^ (x >> 31)) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::int64_t>(x >> (x % 31 + 26));  // up to 2^38, past the top
}

TEST(ConcurrentHistogram, RecordingFromManyThreadsLosesNothing) {
  constexpr int kThreads = 8, kPerThread = 100'000;
  ConcurrentHistogram shared;
  LatencyHistogram expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) expected.record(ValueOf(t, i), 1 + i % 3);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < kPerThread; ++i) shared.record(ValueOf(t, i), 1 + i % 3);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.histogram(), expected);

  LatencyHistogram merged;
  merged.record(5);
  shared.addTo(merged);
  expected.record(5);
  EXPECT_EQ(merged, expected);

  shared.reset();
  EXPECT_EQ(shared.histogram(), LatencyHistogram());
  shared.record(42);
  LatencyHistogram one;
  one.record(42);
  EXPECT_EQ(shared.histogram(), one);
}

// What is wrong with a histogram read while others record, or "" when nothing is: it must be one
// a LatencyHistogram could hold, with min and max in the first and last bucket holding samples.
std::string Flaw(const LatencyHistogram& h) {
  if (h.count() == 0) return "";
  int first = -1, last = -1;
  for (int i = 0; i < LatencyHistogram::bucketCount(); ++i) {
    if (h.countAt(i) == 0) continue;
    if (first < 0) first = i;
    last = i;
  }
  const std::string where = " (min " + std::to_string(h.min()) + ", max " +
                            std::to_string(h.max()) + ", buckets " + std::to_string(first) +
                            " to " + std::to_string(last) + ")";
  if (h.min() > h.max()) return "min above max" + where;
  if (LatencyHistogram::bucketIndex(h.min()) != first) return "min outside its bucket" + where;
  if (LatencyHistogram::bucketIndex(h.max()) != last) return "max outside its bucket" + where;
  const std::int64_t median = h.percentile(50);
  if (median < h.min() || median > h.max()) return "median outside min..max" + where;
  return "";
}

// Two threads keep pushing the minimum down and two the maximum up, interleaved so that they
// race for the same new extreme, while a reader merges again and again.
TEST(ConcurrentHistogram, ReadingWhileRecordingGivesValidHistograms) {
  constexpr std::int64_t kSteps = 200'000;
  constexpr std::int64_t kUpFrom = 1'000'000, kUpStep = 37, kDownFrom = 999'999, kDownStep = -2;
  ConcurrentHistogram shared;
  std::atomic<int> running{4};
  std::atomic<bool> stop{false};
  auto writer = [&](std::int64_t from, std::int64_t step, std::int64_t lane) {
    for (std::int64_t i = 0; i < kSteps && !stop.load(std::memory_order_relaxed); ++i) {
      shared.record(from + step * (2 * i + lane));
    }
    running.fetch_sub(1);
  };
  std::vector<std::thread> writers;
  for (const std::int64_t lane : {0, 1}) {
    writers.emplace_back(writer, kUpFrom, kUpStep, lane);
    writers.emplace_back(writer, kDownFrom, kDownStep, lane);
  }

  std::uint64_t lastCount = 0;
  std::string flaw;
  while (running.load() > 0 && flaw.empty()) {
    const LatencyHistogram h = shared.histogram();
    if (h.count() < lastCount) flaw = "count went down";
    lastCount = h.count();
    if (flaw.empty()) flaw = Flaw(h);
  }
  stop.store(true);
  for (std::thread& w : writers) w.join();
  ASSERT_EQ(flaw, "");

  const LatencyHistogram h = shared.histogram();
  EXPECT_EQ(h.count(), 4 * kSteps);
  EXPECT_EQ(h.min(), kDownFrom + kDownStep * (2 * kSteps - 1));
  EXPECT_EQ(h.max(), kUpFrom + kUpStep * (2 * kSteps - 1));
}

}  // namespace
}  // namespace corvane::stats
