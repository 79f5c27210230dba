// The buckets of LatencyHistogram with atomic counts, for many threads recording into one
// histogram while another reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "stats/LatencyHistogram.h"

namespace corvane::stats {

class ConcurrentHistogram {
 public:
  ConcurrentHistogram() = default;
  ConcurrentHistogram(const ConcurrentHistogram&) = delete;
  ConcurrentHistogram& operator=(const ConcurrentHistogram&) = delete;

  // Lock-free: relaxed additions to the bucket and the sum; min and max change by compare and
  // swap only when the value is a new extreme, which after the first few samples is rare.
  // Values are clamped as LatencyHistogram::record() clamps them.
  void record(std::int64_t micros, std::uint64_t count = 1);

  // Adds everything recorded so far to `into`. Safe while other threads record: samples being
  // recorded at that moment may be missed, or counted in their bucket before their value reaches
  // min, max or sum, but `into` stays a valid histogram (min and max inside the first and last
  // bucket that holds samples). Once the recording threads are done (joined), the merge is exact.
  void addTo(LatencyHistogram& into) const;
  LatencyHistogram histogram() const {
    LatencyHistogram h;
    addTo(h);
    return h;
  }

  // Empties the histogram. Not atomic as a whole: a sample recorded during the reset may be
  // partly kept; callers that need a clean cut keep recorders out first.
  void reset();

 private:
  static constexpr std::int64_t kNoMin = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kNoMax = -1;

  std::array<std::atomic<std::uint64_t>, LatencyHistogram::kBucketCount> counts_{};
  std::atomic<std::int64_t> min_{kNoMin};
  std::atomic<std::int64_t> max_{kNoMax};
  std::atomic<std::uint64_t> sum_{0};
};

}  // namespace corvane::stats
