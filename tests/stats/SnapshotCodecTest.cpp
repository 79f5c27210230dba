// The statistics of the parts of a distributed run, sent as bytes and merged: the merged figures
// are those of one run that had recorded every sample itself, second by second too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "stats/SnapshotCodec.h"

namespace corvane::stats {
namespace {

const std::vector<std::string> kTypes = {"RATE", "SHIP", "VOID"};

struct Answer {
  int type;
  std::int64_t micros;
  std::string code;
  std::int64_t runMicros;
  std::int64_t intended;  // -1: none
  bool dropped;
};

void Record(RunStatistics& s, const Answer& a) {
  if (a.dropped) {
    s.recordDropped(0, a.type, a.runMicros);
  } else if (a.code == "TMO") {
    s.recordFailure(0, a.type, a.code, a.runMicros);
  } else {
    s.recordAnswer(0, a.type, a.micros, a.code, a.code == "000", a.runMicros, a.intended);
  }
}

void ExpectSameGroup(const GroupStatistics& merged, const GroupStatistics& whole) {
  SCOPED_TRACE("group \"" + whole.name + "\"");
  EXPECT_EQ(merged.name, whole.name);
  EXPECT_EQ(merged.planned, whole.planned);
  EXPECT_EQ(merged.answered, whole.answered);
  EXPECT_EQ(merged.ok, whole.ok);
  EXPECT_EQ(merged.errors, whole.errors);
  EXPECT_EQ(merged.failed, whole.failed);
  EXPECT_EQ(merged.dropped, whole.dropped);
  EXPECT_EQ(merged.errorsByCode, whole.errorsByCode);
  // The same histogram, so the same percentiles, minimum, maximum and mean.
  EXPECT_EQ(merged.latency, whole.latency);
  EXPECT_EQ(merged.intended, whole.intended);
  for (double p : {50.0, 90.0, 99.0, 99.9}) {
    EXPECT_EQ(merged.latency.percentile(p), whole.latency.percentile(p)) << "p" << p;
  }
}

TEST(SnapshotCodec, PartsSentAsBytesMergeIntoTheWholeRun) {
  constexpr int kParts = 3;
  std::mt19937_64 random(7);
  std::vector<std::vector<Answer>> answers(kParts);
  const char* codes[] = {"000", "000", "000", "301", "502", "TMO"};
  for (int part = 0; part < kParts; ++part) {
    // Each part has latencies of its own spread, so the parts' histograms differ.
    std::lognormal_distribution<double> latency(5.0 + part, 1.2);
    for (int i = 0; i < 4000; ++i) {
      Answer a;
      a.type = static_cast<int>(random() % kTypes.size());
      a.micros = static_cast<std::int64_t>(latency(random));
      a.code = codes[random() % 6];
      a.runMicros = static_cast<std::int64_t>(random() % 5'000'000);
      a.intended = part == 1 ? -1 : a.micros + static_cast<std::int64_t>(random() % 1000);
      a.dropped = random() % 20 == 0;
      answers[part].push_back(a);
    }
  }

  RunStatistics whole(kTypes, 1);
  whole.addPlanned(0, 10);
  std::vector<ClosedSecond> wholeSeconds;
  whole.setSecondListener([&](const ClosedSecond& c) { wholeSeconds.push_back(c); });
  StatisticsSnapshot merged;
  SecondMerger seconds(kParts);
  for (int part = 0; part < kParts; ++part) {
    RunStatistics own(kTypes, 2);
    if (part == 0) own.addPlanned(0, 10);
    std::vector<ClosedSecond> closed;
    own.setSecondListener([&](const ClosedSecond& c) { closed.push_back(c); });
    for (const Answer& a : answers[part]) {
      Record(own, a);
      Record(whole, a);
    }
    own.closeAll(5'000'000, 3);
    ByteWriter out;
    WriteGroups(out, own.snapshot());
    WriteSeconds(out, closed);
    ByteReader in(out.bytes());
    const std::optional<StatisticsSnapshot> read = ReadGroups(in);
    ASSERT_TRUE(read);
    const std::optional<std::vector<ClosedSecond>> readSeconds = ReadSeconds(in);
    ASSERT_TRUE(readSeconds);
    EXPECT_TRUE(in.atEnd());
    MergeGroups(merged, *read);
    // A part's seconds come a few at a time, in order, as its ticks bring them.
    for (const ClosedSecond& c : *readSeconds) seconds.add(part, c);
    seconds.ended(part);
  }
  whole.closeAll(5'000'000, 9);

  const StatisticsSnapshot expected = whole.snapshot();
  ExpectSameGroup(merged.total, expected.total);
  ASSERT_EQ(merged.byType.size(), expected.byType.size());
  for (std::size_t t = 0; t < expected.byType.size(); ++t) {
    ExpectSameGroup(merged.byType[t], expected.byType[t]);
  }
  ASSERT_EQ(merged.byCode.size(), expected.byCode.size());
  for (std::size_t c = 0; c < expected.byCode.size(); ++c) {
    ExpectSameGroup(merged.byCode[c], expected.byCode[c]);
  }

  const std::vector<SecondSample> series = seconds.take();
  ASSERT_EQ(series.size(), expected.perSecond.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    const SecondSample& a = series[i];
    const SecondSample& b = expected.perSecond[i];
    SCOPED_TRACE("second " + std::to_string(b.second));
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(a.requests, b.requests);
    EXPECT_EQ(a.errors, b.errors);
    EXPECT_EQ(a.dropped, b.dropped);
    EXPECT_EQ(a.activeUsers, 3 * kParts);  // every part's users of that second
    EXPECT_EQ(a.p50, b.p50);
    EXPECT_EQ(a.p99, b.p99);
    EXPECT_EQ(a.intendedP99, b.intendedP99);
  }
}

TEST(SnapshotCodec, ASecondWaitsForEveryPart) {
  SecondMerger merger(2);
  ClosedSecond c;
  c.sample.requests = 1;
  c.latency.record(100);
  c.sample.second = 0;
  merger.add(0, c);
  c.sample.second = 1;
  merger.add(0, c);
  EXPECT_TRUE(merger.take().empty()) << "process 1 has closed none of its seconds yet";
  c.sample.second = 0;
  merger.add(1, c);
  const std::vector<SecondSample> first = merger.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].requests, 2u);
  merger.ended(1);
  EXPECT_EQ(merger.take().size(), 1u);
}

TEST(SnapshotCodec, DamagedBytesAreRefused) {
  RunStatistics s(kTypes, 1);
  s.recordAnswer(0, 0, 1234, "000", true, 0);
  ByteWriter out;
  WriteGroups(out, s.snapshot());
  const std::string bytes = out.bytes();
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
    ByteReader in(std::string_view(bytes).substr(0, cut));
    EXPECT_FALSE(ReadGroups(in)) << "cut at " << cut;
  }
  // A histogram whose minimum lies outside its buckets cannot come from one.
  ByteWriter bad;
  bad.u64(1);
  bad.u64(static_cast<std::uint64_t>(LatencyHistogram::bucketIndex(1000)));
  bad.u64(1);
  bad.i64(5);
  bad.i64(1000);
  bad.u64(1000);
  ByteReader in(bad.bytes());
  in.histogram();
  EXPECT_FALSE(in.ok());
}

}  // namespace
}  // namespace corvane::stats
