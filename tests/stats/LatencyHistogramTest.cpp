/*
 * Checks LatencyHistogram against answers worked out independently: sorted samples, hand-computed
 * ranks and histograms filled value by value. The bucket test comes down to one property, that
 * bucket width stays small relative to the bucket's lower edge, and the percentile test relies on
 * the same property for its tolerance. HistogramOf builds the reference for equality checks, while
 * ClampedSorted gives the exact samples behind a percentile. Sample sets come from seeded
 * generators or fixed lists, and the tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stats/LatencyHistogram.h"

namespace corvane::stats {
namespace {

using Values = std::vector<std::int64_t>;
constexpr std::int64_t kTop = LatencyHistogram::kMaxValue;

LatencyHistogram HistogramOf(const Values& values) {
  LatencyHistogram h;
  for (const std::int64_t v : values) h.record(v);
  return h;
}

// Values as the histogram keeps them, sorted.
Values ClampedSorted(Values values) {
  // Clamping has to come before sorting and summing, because the histogram counts an out-of-range
  // value as the nearest end of its range. The vector is taken by value, so the caller's samples
  // stay as they were.
  for (std::int64_t& v : values) v = LatencyHistogram::clampValue(v);
  std::sort(values.begin(), values.end());
  return values;
}

// Calls f once per sample on a single engine seeded with the given number, so a run repeats with
// the same library. The cast drops the fraction: 8.9 becomes 8.
Values Draw(std::size_t n, std::uint64_t seed, const std::function<double(std::mt19937_64&)>& f) {
  std::mt19937_64 rng(seed);
  Values values(n);
  for (std::int64_t& v : values) v = static_cast<std::int64_t>(f(rng));
  return values;
}

// Every value near the edges of the single-value range and of a spread of powers of two.
Values BucketEdges() {
  Values values;
  for (int bits = 7; bits < LatencyHistogram::kValueBits; bits += 3) {
    const std::int64_t p = std::int64_t{1} << bits;
    // For bits = 10 this gives 1021 to 1027, both sides of the step at 1024, where an off-by-one
    // in the index would show. The bucket holding 1024 + 341 = 1365 then adds edges away from a
    // power of two.
    for (std::int64_t d = -3; d <= 3; ++d) values.push_back(p + d);
    const int i = LatencyHistogram::bucketIndex(p + p / 3);
    values.push_back(LatencyHistogram::bucketLow(i));
    values.push_back(LatencyHistogram::bucketHigh(i));
  }
  return values;
}

TEST(LatencyHistogram, BucketsTileTheRangeWithinTheErrorBound) {
  static_assert(LatencyHistogram::kMaxValue >= std::int64_t{3600} * 1'000'000);  // an hour
  EXPECT_EQ(LatencyHistogram::bucketLow(0), 0);
  EXPECT_EQ(LatencyHistogram::bucketHigh(LatencyHistogram::kBucketCount - 1), kTop);
  // Starting at 0, ending at kTop and having each low follow the previous high by one together
  // prove that the buckets leave no gap and do not overlap.
  for (int i = 0; i < LatencyHistogram::kBucketCount; ++i) {
    SCOPED_TRACE("bucket " + std::to_string(i));
    const std::int64_t low = LatencyHistogram::bucketLow(i);
    const std::int64_t high = LatencyHistogram::bucketHigh(i);
    const std::int64_t width = high - low + 1;
    ASSERT_EQ(LatencyHistogram::bucketIndex(low), i);
    ASSERT_EQ(LatencyHistogram::bucketIndex(high), i);
    if (i > 0) {
      ASSERT_EQ(low, LatencyHistogram::bucketHigh(i - 1) + 1);
    }
    // Single values up to 255, then never wider than 1/128 of the bucket's lower edge.
    ASSERT_TRUE(width == 1 || low >= 128 * width) << low << " width " << width;
    // This asks only that the representative value lies inside its bucket. How close it must be to
    // a real sample is checked through percentile().
    const std::int64_t middle = LatencyHistogram::bucketValue(i);
    ASSERT_GE(middle, low);
    ASSERT_LE(middle, high);
  }
  // Values outside the range must land in the end buckets, not yield an index outside the count
  // array.
  EXPECT_EQ(LatencyHistogram::bucketIndex(-5), 0);
  EXPECT_EQ(LatencyHistogram::bucketIndex(kTop + 1), LatencyHistogram::kBucketCount - 1);
  EXPECT_EQ(LatencyHistogram::bucketIndex(std::numeric_limits<std::int64_t>::max()),
            LatencyHistogram::kBucketCount - 1);
}

TEST(LatencyHistogram, NearestRank) {
  struct Case {
    double p;
    std::uint64_t n, rank;
  };
  // The expected rank is p/100 * n rounded up and held to 1..n: 50% of 11 is 5.5, so rank 6. Cases
  // such as 99.9 of 1000 are whole numbers in exact arithmetic, and floating-point error must not
  // lift them to the next rank. NaN gives rank 1, and rank 0 is expected only when there are no
  // samples.
  const Case cases[] = {
      {50, 10, 5},
      {50, 11, 6},
      {99.9, 1000, 999},
      {99.99, 10000, 9999},
      {99, 100, 99},
      {95, 20, 19},
      {0.1, 10, 1},
      {90, 10'000'000, 9'000'000},
      {99.9, 10'000'000, 9'990'000},
      {33.3, 3, 1},
      {0, 7, 1},
      {-5, 7, 1},
      {100, 7, 7},
      {150, 7, 7},
      {50, 1, 1},
      {std::numeric_limits<double>::quiet_NaN(), 7, 1},
      {50, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatencyHistogram::nearestRank(c.p, c.n), c.rank) << c.p << " of " << c.n;
  }
}

TEST(LatencyHistogram, PercentilesWithinBoundOfExactNearestRank) {
  struct Case {
    std::string name;
    Values values;
  };
  const Case cases[] = {
      {"uniform",
       Draw(20000, 1, [](auto& r) { return std::uniform_real_distribution<>(0, 2e6)(r); })},
      {"log-normal",
       Draw(20000, 2, [](auto& r) { return std::lognormal_distribution<>(8, 1.5)(r); })},
      {"pareto", Draw(20000, 3,
                      [](auto& r) {
                        // Inverse-transform sampling of a Pareto distribution with scale 200 and
                        // shape 1.2. The lower limit of 1e-9 keeps the result finite, at most
                        // about 6.3e9, so the cast to 64 bits is valid.
                        return 200.0 /
                               std::pow(std::uniform_real_distribution<>(1e-9, 1)(r), 1 / 1.2);
                      })},
      {"small exact values", Draw(5000, 4, [](auto& r) { return double(r() % 256); })},
      {"single value", Values(1000, 777'777)},
      {"one sample", Values{123'456'789}},
      {"bucket edges", BucketEdges()},
      {"zeros and negatives", Values{0, 0, -1, -1'000'000, 0, 5}},
      {"above the top", Values{100, 2'000, kTop - 1, kTop, kTop + 1, std::int64_t{1} << 40,
                               std::numeric_limits<std::int64_t>::max()}},
  };
  const double percents[] = {0, 0.1, 1, 10, 25, 50, 75, 90, 95, 99, 99.9, 100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LatencyHistogram h = HistogramOf(c.values);
    const Values sorted = ClampedSorted(c.values);
    ASSERT_EQ(h.count(), sorted.size());
    EXPECT_EQ(h.min(), sorted.front());
    EXPECT_EQ(h.max(), sorted.back());
    // The 64-bit start value sets the type of the running total; a plain 0 would add up in int and
    // overflow.
    const auto sum = std::accumulate(sorted.begin(), sorted.end(), std::uint64_t{0});
    EXPECT_EQ(h.sum(), sum);
    EXPECT_DOUBLE_EQ(h.mean(), double(sum) / double(sorted.size()));
    for (const double p : percents) {
      // Ranks count from 1, hence the minus one: the median of 7 samples has rank 4 and sits at
      // index 3. Each case needs at least one sample, since rank 0 would wrap around.
      const std::int64_t exact = sorted[LatencyHistogram::nearestRank(p, sorted.size()) - 1];
      const std::int64_t reported = h.percentile(p);
      // The tolerance is relative, so below 256 it is less than 1 and the integers must match
      // exactly. For an exact value of 1,000,000 it allows a difference of 3906.
      EXPECT_LE(std::abs(double(reported - exact)), double(exact) / 256)
          << "p" << p << ": reported " << reported << ", exact " << exact;
    }
    // The extremes get no tolerance: they must be the recorded min and max, not a bucket's
    // representative value.
    EXPECT_EQ(h.percentile(0), sorted.front());
    EXPECT_EQ(h.percentile(100), sorted.back());
  }
}

TEST(LatencyHistogram, EmptyAndCountedRecords) {
  const LatencyHistogram empty;
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.min(), 0);
  EXPECT_EQ(empty.max(), 0);
  EXPECT_EQ(empty.mean(), 0.0);
  EXPECT_EQ(empty.percentile(50), 0);

  LatencyHistogram counted;
  counted.record(4000, 3);
  counted.record(17, 0);  // no samples: must not move min
  counted.record(900);
  // A record with a count of 3 must equal three single records, whatever the order they arrive in.
  EXPECT_EQ(counted, HistogramOf({4000, 900, 4000, 4000}));
  EXPECT_EQ(counted.min(), 900);

  counted.clear();
  EXPECT_EQ(counted, empty);
  // Recording again shows whether old extremes survive clear(): a leftover max of 4000 would stay
  // above 31 and break the equality.
  counted.record(31);
  EXPECT_EQ(counted, HistogramOf({31}));
}

TEST(LatencyHistogram, MergeEqualsHistogramOfUnion) {
  const Values lognormal =
      Draw(5000, 5, [](auto& r) { return std::lognormal_distribution<>(7, 2)(r); });
  struct Case {
    std::string name;
    Values a, b;
  };
  // An empty histogram reports min 0, so the cases with one empty side catch a merge that takes
  // this 0 for a sample and lowers the min from 5. The disjoint pairs make min and max come from
  // different sides.
  const Case cases[] = {
      {"both empty", {}, {}},
      {"empty into full", {}, {5, 70'000, 9}},
      {"full into empty", {5, 70'000, 9}, {}},
      {"disjoint, b above", {10, 20, 30}, {5'000'000, 6'000'000}},
      {"disjoint, b below", {5'000'000, 6'000'000}, {10, 20, 30}},
      {"overlapping", Values(lognormal.begin(), lognormal.begin() + 3000),
       Values(lognormal.begin() + 3000, lognormal.end())},
      {"above the top", {kTop + 50, 1}, {kTop, 0, -4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Values all = c.a;
    all.insert(all.end(), c.b.begin(), c.b.end());
    const LatencyHistogram expected = HistogramOf(all);

    // Merging in both directions shows that the result does not depend on which side is the
    // target.
    LatencyHistogram ab = HistogramOf(c.a);
    ab.add(HistogramOf(c.b));
    LatencyHistogram ba = HistogramOf(c.b);
    ba.add(HistogramOf(c.a));
    for (int i = 0; i < LatencyHistogram::bucketCount(); ++i) {
      ASSERT_EQ(ab.countAt(i), expected.countAt(i)) << "bucket " << i;
    }
    EXPECT_EQ(ab.count(), expected.count());
    EXPECT_EQ(ab.min(), expected.min());
    EXPECT_EQ(ab.max(), expected.max());
    // Exact comparison works because the samples are integers, so the order of merging leaves no
    // rounding difference in their sum.
    EXPECT_EQ(ab.mean(), expected.mean());
    EXPECT_EQ(ab, expected);
    EXPECT_EQ(ba, expected);
  }
}

TEST(LatencyHistogram, RebuildsFromItsParts) {
  const LatencyHistogram h = HistogramOf({3, 250, 251, 40'000, 40'001, 9'000'000});
  const auto rebuilt = LatencyHistogram::fromCounts(h.counts(), h.min(), h.max(), h.sum());
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(*rebuilt, h);
  const LatencyHistogram empty;
  // The comparison also fails if fromCounts returns no value, so no separate has_value check is
  // needed.
  EXPECT_EQ(LatencyHistogram::fromCounts(empty.counts(), 0, 0, 0), empty);

  // Parts that no histogram can have.
  const std::vector<std::uint64_t> counts(h.counts().begin(), h.counts().end());
  const std::vector<std::uint64_t> shortCounts(counts.begin(), counts.end() - 1);
  struct Case {
    std::string name;
    // The spans own nothing. They view counts, shortCounts and the empty histogram, which must
    // outlive the table.
    std::span<const std::uint64_t> counts;
    std::int64_t min, max;
    std::uint64_t sum;
  };
  // Each row spoils one part of a valid set. The six samples run from 3 to 9,000,000, so their sum
  // must lie within 18 to 54,000,000, and the two sum rows miss those limits by one.
  const Case rejected[] = {
      {"too few counts", shortCounts, h.min(), h.max(), h.sum()},
      {"min outside the first bucket", counts, 4, h.max(), h.sum()},
      {"max outside the last bucket", counts, h.min(), 8'000'000, h.sum()},
      {"negative min", counts, -3, h.max(), h.sum()},
      {"sum below count * min", counts, h.min(), h.max(), 6 * 3 - 1},
      {"sum above count * max", counts, h.min(), h.max(), 6 * 9'000'000 + 1},
      {"empty with a min", empty.counts(), 7, 7, 0},
      {"empty with a sum", empty.counts(), 0, 0, 1},
  };
  for (const Case& c : rejected) {
    EXPECT_FALSE(LatencyHistogram::fromCounts(c.counts, c.min, c.max, c.sum).has_value()) << c.name;
  }
  std::vector<std::uint64_t> twoInOneBucket(LatencyHistogram::kBucketCount);
  twoInOneBucket[static_cast<std::size_t>(LatencyHistogram::bucketIndex(256))] = 2;  // 256..257
  EXPECT_TRUE(LatencyHistogram::fromCounts(twoInOneBucket, 256, 257, 513).has_value());
  // Swapped, both values still fall in the occupied bucket, so checking buckets alone would accept
  // them.
  EXPECT_FALSE(LatencyHistogram::fromCounts(twoInOneBucket, 257, 256, 513).has_value());
}

}  // namespace
}  // namespace corvane::stats
