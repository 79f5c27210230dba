/*
 * Turns bucket indices back into microsecond values, keeps the running totals of a latency
 * distribution and answers percentile queries from it. Recording and merging raise the bucket
 * counts together with count, min, max and sum. percentile() relies on these agreeing: it turns p
 * into a rank and walks the buckets from that of min to that of max. fromCounts() tests supplied
 * parts for the same agreement before it returns a histogram.
 */
#include "stats/LatencyHistogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::stats {

namespace {

// The shift of bucket i: the number of low bits its values share (0 for single-value buckets).
int BucketShift(int i) {
  return std::max(0, (i >> LatencyHistogram::kSubBucketBits) - 1);
}

}  // namespace

std::int64_t LatencyHistogram::bucketLow(int i) {
  const int shift = BucketShift(i);
  // Undoes bucketIndex(): for i = 300 the shift is 1 and sub is 300 - 128 = 172, so the bucket
  // starts at 344 and holds 344 and 345.
  const int sub = i - (shift << kSubBucketBits);
  return std::int64_t{sub} << shift;
}

std::int64_t LatencyHistogram::bucketHigh(int i) {
  return bucketLow(i) + (std::int64_t{1} << BucketShift(i)) - 1;
}

std::int64_t LatencyHistogram::bucketValue(int i) {
  return bucketLow(i) + ((std::int64_t{1} << BucketShift(i)) >> 1);
}

std::uint64_t LatencyHistogram::nearestRank(double p, std::uint64_t n) {
  if (n == 0) return 0;
  // Written as a negation so that NaN, which fails every comparison, lands here too.
  if (!(p > 0)) return 1;
  if (p >= 100) return n;
  const double exact = p / 100.0 * static_cast<double>(n);
  double rank = std::ceil(exact);
  // p/100 * n is rounded twice in floating point, so a product that should be whole can land a
  // hair above it (99.9 % of 1000 gives 999.0000000000001) and would skip to the next rank.
  const double whole = std::round(exact);
  // The tolerance scales with exact, since the rounding error of a double grows with its size.
  if (std::abs(exact - whole) <= 4 * std::numeric_limits<double>::epsilon() * exact) rank = whole;
  return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(rank), 1, n);
}

void LatencyHistogram::record(std::int64_t micros, std::uint64_t count) {
  if (count == 0) return;
  const std::int64_t v = clampValue(micros);
  counts_[static_cast<std::size_t>(bucketIndex(v))] += count;
  // The 0 in min_ of an empty histogram is no sample; taking std::min with it would pin the
  // minimum at 0.
  if (count_ == 0) {
    min_ = max_ = v;
  } else {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
  }
  count_ += count;
  sum_ += static_cast<std::uint64_t>(v) * count;
}

void LatencyHistogram::add(const LatencyHistogram& other) {
  if (other.count_ == 0) return;
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  if (count_ == 0) {
    min_ = other.min_;
    max_ = other.max_;
  } else {
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
  }
  count_ += other.count_;
  sum_ += other.sum_;
}

void LatencyHistogram::clear() {
  *this = LatencyHistogram();
}

double LatencyHistogram::mean() const {
  return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

std::int64_t LatencyHistogram::percentile(double p) const {
  if (count_ == 0) return 0;
  const std::uint64_t rank = nearestRank(p, count_);
  // The lowest and highest ranks are known exactly, so they skip the bucket's rounding.
  if (rank == 1) return min_;
  if (rank == count_) return max_;
  std::uint64_t seen = 0;
  const int last = bucketIndex(max_);
  for (int i = bucketIndex(min_); i <= last; ++i) {
    seen += counts_[static_cast<std::size_t>(i)];
    // The first bucket whose running total reaches the rank holds that sample: with counts 3 then
    // 5, rank 4 falls in the second.
    if (seen >= rank) return std::clamp(bucketValue(i), min_, max_);
  }
  return max_;
}

std::optional<LatencyHistogram> LatencyHistogram::fromCounts(std::span<const std::uint64_t> counts,
                                                             std::int64_t min, std::int64_t max,
                                                             std::uint64_t sum) {
  if (counts.size() != static_cast<std::size_t>(kBucketCount)) return std::nullopt;
  LatencyHistogram h;
  int first = -1, last = -1;
  for (int i = 0; i < kBucketCount; ++i) {
    const std::uint64_t c = counts[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    if (h.count_ + c < h.count_) return std::nullopt;  // the total would wrap
    h.counts_[static_cast<std::size_t>(i)] = c;
    h.count_ += c;
    if (first < 0) first = i;
    last = i;
  }
  if (h.count_ == 0) {
    if (min != 0 || max != 0 || sum != 0) return std::nullopt;
    return h;
  }
  if (min < 0 || max > kMaxValue || min > max) return std::nullopt;
  if (bucketIndex(min) != first || bucketIndex(max) != last) return std::nullopt;
  // count * min <= sum <= count * max, checked without multiplying.
  const auto lo = static_cast<std::uint64_t>(min), hi = static_cast<std::uint64_t>(max);
  // Whole division suffices: 3 samples of at least 5 need 15, and for a sum of 14, 14 / 5 = 2 is
  // below 3.
  if (lo != 0 && h.count_ > sum / lo) return std::nullopt;
  // Rounds up to the fewest samples that reach the sum: 16 with a maximum of 5 needs 4, so a count
  // of 3 is refused. A maximum of 0 allows only a sum of 0 and must not be divided by.
  if (hi == 0 ? sum != 0 : sum / hi + (sum % hi != 0 ? 1 : 0) > h.count_) return std::nullopt;
  h.min_ = min;
  h.max_ = max;
  h.sum_ = sum;
  return h;
}

}  // namespace corvane::stats
