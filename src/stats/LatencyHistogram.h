// Response times of many exchanges in constant memory, with percentiles to within 0.4 % and
// exact count, minimum, maximum and mean. Two histograms merge exactly, so figures gathered by
// several threads (or several machines) add up to the figures of all their samples together.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::stats {

class ConcurrentHistogram;

// Log-linear buckets of microsecond values.
//
// Values 0 to 255 each have a bucket of their own. Above that, every power of two [2^k, 2^(k+1))
// is split into 128 buckets of equal width 2^(k-7). A value v of bit width b >= 9 therefore lies
// in a bucket of width w = 2^(b-8) whose lower edge L is v with its low b-8 bits cleared, so
// L >= 2^(b-1) = 128 * w. The value reported for a bucket is its middle m = L + w/2 (the value
// itself when w is 1). Every sample x of the bucket has L <= x <= L + w - 1, so |m - x| <= w/2
// and the relative error |m - x| / x <= (w/2) / (128 * w) = 1/256, under 0.4 %. Reported
// percentiles are also clamped to the recorded [min, max], which holds x, so the clamp only
// brings them closer.
//
// The range is 0 to kMaxValue (2^32 - 1 us, about 71.6 minutes). A negative value is recorded
// as 0 and a value above kMaxValue is recorded as kMaxValue: it is still counted, in the top
// bucket, and min, max and sum see kMaxValue in its place.
//
// The counts are a fixed array (kBucketCount counts of 8 bytes, 26 KiB); nothing is allocated.
// The sum of the recorded values is kept exactly in 64 bits, which holds while the recorded
// time adds up to less than 2^64 us (about 585,000 years).
class LatencyHistogram {
 public:
  static constexpr int kSubBucketBits = 7;
  static constexpr int kSubBucketCount = 1 << kSubBucketBits;  // buckets per power of two
  static constexpr int kValueBits = 32;
  static constexpr std::int64_t kMaxValue = (std::int64_t{1} << kValueBits) - 1;
  // 256 single-value buckets, then 128 for each power of two from 2^8 to 2^31.
  static constexpr int kBucketCount = (kValueBits - kSubBucketBits + 1) * kSubBucketCount;

  // The bucket of a value (negative values and values above kMaxValue as recorded). O(1).
  static int bucketIndex(std::int64_t micros) {
    const auto v = static_cast<std::uint64_t>(clampValue(micros));
    // Values below 2^(kSubBucketBits+1) have shift 0 and are their own index.
    const int shift = std::bit_width(v | (2 * kSubBucketCount - 1)) - (kSubBucketBits + 1);
    return (shift << kSubBucketBits) + static_cast<int>(v >> shift);
  }
  // The smallest and largest value of bucket i (0 <= i < kBucketCount).
  static std::int64_t bucketLow(int i);
  static std::int64_t bucketHigh(int i);
  // The value reported for a sample of bucket i: its middle.
  static std::int64_t bucketValue(int i);
  static std::int64_t clampValue(std::int64_t micros) {
    return micros < 0 ? 0 : (micros > kMaxValue ? kMaxValue : micros);
  }

  // The 1-based rank of the nearest-rank p-th percentile among n sorted samples: ceil(p/100 * n),
  // at least 1 and at most n (0 when n is 0). p is in percent; below 0 (or NaN) counts as 0,
  // above 100 as 100.
  static std::uint64_t nearestRank(double p, std::uint64_t n);

  // Records `count` samples of the value `micros`.
  void record(std::int64_t micros, std::uint64_t count = 1);
  // Adds the samples of another histogram: the result is the histogram of both sets of samples.
  void add(const LatencyHistogram& other);
  void clear();

  std::uint64_t count() const { return count_; }
  // The exact smallest and largest recorded value; 0 when empty.
  std::int64_t min() const { return min_; }
  std::int64_t max() const { return max_; }
  // The exact sum and mean of the recorded values; 0 when empty.
  std::uint64_t sum() const { return sum_; }
  double mean() const;
  // The nearest-rank p-th percentile (p in percent) in microseconds, within 1/256 of the sample of
  // that rank; p <= 0 gives the exact minimum and p >= 100 the exact maximum. 0 when empty.
  std::int64_t percentile(double p) const;

  // The raw buckets, to ship a histogram elsewhere and rebuild it with fromCounts().
  static constexpr int bucketCount() { return kBucketCount; }
  std::uint64_t countAt(int i) const { return counts_[static_cast<std::size_t>(i)]; }
  std::span<const std::uint64_t> counts() const { return counts_; }
  // Rebuilds a histogram from bucket counts and the exact min, max and sum. Returns nothing when
  // the parts cannot come from one histogram: a wrong number of counts, a min or max outside
  // the range or outside the first or last bucket that holds samples, min > max, or a sum that
  // count samples between min and max cannot reach. An empty histogram needs min, max and sum 0.
  static std::optional<LatencyHistogram> fromCounts(std::span<const std::uint64_t> counts,
                                                    std::int64_t min, std::int64_t max,
                                                    std::uint64_t sum);

  bool operator==(const LatencyHistogram&) const = default;

 private:
  friend class ConcurrentHistogram;

  std::array<std::uint64_t, kBucketCount> counts_{};
  std::uint64_t count_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::uint64_t sum_ = 0;
};

}  // namespace corvane::stats
