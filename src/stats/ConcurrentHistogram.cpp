#include "stats/ConcurrentHistogram.h"

#include <algorithm>

namespace corvane::stats {

void ConcurrentHistogram::record(std::int64_t micros, std::uint64_t count) {
  if (count == 0) return;
  const std::int64_t v = LatencyHistogram::clampValue(micros);
  counts_[static_cast<std::size_t>(LatencyHistogram::bucketIndex(v))].fetch_add(
      count, std::memory_order_relaxed);
  sum_.fetch_add(static_cast<std::uint64_t>(v) * count, std::memory_order_relaxed);
  std::int64_t low = min_.load(std::memory_order_relaxed);
  while (v < low && !min_.compare_exchange_weak(low, v, std::memory_order_relaxed)) {
  }
  std::int64_t high = max_.load(std::memory_order_relaxed);
  while (v > high && !max_.compare_exchange_weak(high, v, std::memory_order_relaxed)) {
  }
}

void ConcurrentHistogram::addTo(LatencyHistogram& into) const {
  std::uint64_t total = 0;
  int first = -1, last = -1;
  for (int i = 0; i < LatencyHistogram::kBucketCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const std::uint64_t c = counts_[slot].load(std::memory_order_relaxed);
    if (c == 0) continue;
    into.counts_[slot] += c;
    total += c;
    if (first < 0) first = i;
    last = i;
  }
  if (total == 0) return;
  // A sample whose bucket was counted may not have reached min or max yet (or min and max may
  // already hold a sample whose bucket was not read): keep both inside the buckets read.
  std::int64_t low =
      std::clamp(min_.load(std::memory_order_relaxed), LatencyHistogram::bucketLow(first),
                 LatencyHistogram::bucketHigh(first));
  std::int64_t high =
      std::clamp(max_.load(std::memory_order_relaxed), LatencyHistogram::bucketLow(last),
                 LatencyHistogram::bucketHigh(last));
  if (low > high) low = high;  // only when first == last
  if (into.count_ == 0) {
    into.min_ = low;
    into.max_ = high;
  } else {
    into.min_ = std::min(into.min_, low);
    into.max_ = std::max(into.max_, high);
  }
  into.count_ += total;
  into.sum_ += sum_.load(std::memory_order_relaxed);
}

void ConcurrentHistogram::reset() {
  for (auto& c : counts_) c.store(0, std::memory_order_relaxed);
  min_.store(kNoMin, std::memory_order_relaxed);
  max_.store(kNoMax, std::memory_order_relaxed);
  sum_.store(0, std::memory_order_relaxed);
}

}  // namespace corvane::stats
