#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "stats/RunStatistics.h"

namespace corvane::stats {
namespace {

using Codes = std::map<std::string, std::uint64_t>;

// A reported percentile against the exact sample of its rank.
::testing::AssertionResult Near(std::int64_t reported, std::int64_t exact) {
  if (std::abs(double(reported - exact)) <= double(exact) / 256) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << reported << " is not within 1/256 of " << exact;
}

void ExpectGroup(const GroupStatistics& g, const std::string& name, std::uint64_t planned,
                 std::uint64_t answered, std::uint64_t ok, const Codes& errorsByCode,
                 std::int64_t min, std::int64_t max) {
  SCOPED_TRACE("group \"" + name + "\"");
  EXPECT_EQ(g.name, name);
  EXPECT_EQ(g.planned, planned);
  EXPECT_EQ(g.answered, answered);
  EXPECT_EQ(g.ok, ok);
  EXPECT_EQ(g.errors, answered - ok);
  EXPECT_EQ(g.errorsByCode, errorsByCode);
  EXPECT_EQ(g.latency.count(), answered);
  EXPECT_EQ(g.latency.min(), min);
  EXPECT_EQ(g.latency.max(), max);
}

TEST(RunStatistics, FiguresOfAHandMadeRun) {
  RunStatistics stats({"RATE", "SHIP", "TRACK"}, 4);
  const int rate = stats.typeIndex("RATE"), ship = stats.typeIndex("SHIP");
  const int track = stats.typeIndex("TRACK");
  EXPECT_EQ(std::vector<int>({rate, ship, track}), std::vector<int>({0, 1, 2}));
  EXPECT_EQ(stats.typeIndex("VOID"), -1);
  stats.addPlanned(rate, 5);
  stats.addPlanned(ship, 3);
  stats.addPlanned(track, 2);
  stats.addPlanned(-1, 1);  // a row whose type was not planned counts in the whole run

  // Second 0.
  stats.recordAnswer(0, rate, 1000, "000", true, 100'000);
  stats.recordAnswer(1, rate, 3000, "000", true, 400'000);
  stats.recordAnswer(2, rate, 9000, "E12", false, 900'000);
  stats.closeSeconds(2'000'000, 10);
  // Second 1; shards outside 0..3 wrap around.
  stats.recordAnswer(7, ship, 2000, "000", true, 1'100'000);
  stats.recordAnswer(-3, ship, 50'000, "", false, 1'500'000);
  stats.recordAnswer(1000, track, 500, "E12", false, 1'999'999);
  stats.closeSeconds(3'100'000, 8);
  // Second 2 stays empty. Second 3: unknown types, and a code the tester accepts as success.
  stats.recordAnswer(0, -1, 7000, "000", true, 3'200'000);
  stats.recordAnswer(1, rate, 1200, "W01", true, 3'300'000);
  stats.recordAnswer(2, 99, 100, "E99", false, 3'400'000);
  stats.closeAll(3'500'000, 6);

  const StatisticsSnapshot s = stats.snapshot();
  ExpectGroup(s.total, "", 11, 9, 5, {{"", 1}, {"E12", 2}, {"E99", 1}}, 100, 50'000);
  EXPECT_EQ(s.total.latency.sum(), 1000u + 3000 + 9000 + 2000 + 50'000 + 500 + 7000 + 1200 + 100);
  ASSERT_EQ(s.byType.size(), 3u);
  ExpectGroup(s.byType[0], "RATE", 5, 4, 3, {{"E12", 1}}, 1000, 9000);
  ExpectGroup(s.byType[1], "SHIP", 3, 2, 1, {{"", 1}}, 2000, 50'000);
  ExpectGroup(s.byType[2], "TRACK", 2, 1, 0, {{"E12", 1}}, 500, 500);
  ASSERT_EQ(s.byCode.size(), 5u);
  ExpectGroup(s.byCode[0], "", 0, 1, 0, {{"", 1}}, 50'000, 50'000);
  ExpectGroup(s.byCode[1], "000", 0, 4, 4, {}, 1000, 7000);
  ExpectGroup(s.byCode[2], "E12", 0, 2, 0, {{"E12", 2}}, 500, 9000);
  ExpectGroup(s.byCode[3], "E99", 0, 1, 0, {{"E99", 1}}, 100, 100);
  ExpectGroup(s.byCode[4], "W01", 0, 1, 1, {}, 1200, 1200);
  EXPECT_EQ(s.unplaced, 0u);

  struct Second {
    std::uint64_t requests, errors;
    int activeUsers;
    std::int64_t p50, p95, p99;
  };
  const Second expected[] = {
      {3, 1, 10, 3000, 9000, 9000},
      {3, 2, 8, 2000, 50'000, 50'000},
      // Seconds 2 and 3 had their users counted within them (10 at 2.0 s, 8 at 3.1 s); the
      // seconds before were counted in none and take the count given when they closed.
      {0, 0, 10, 0, 0, 0},
      {3, 1, 8, 1200, 7000, 7000},
  };
  ASSERT_EQ(s.perSecond.size(), std::size(expected));
  for (std::size_t i = 0; i < s.perSecond.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    const SecondSample& got = s.perSecond[i];
    EXPECT_EQ(got.second, static_cast<std::int64_t>(i));
    EXPECT_EQ(got.requests, expected[i].requests);
    EXPECT_EQ(got.errors, expected[i].errors);
    EXPECT_EQ(got.activeUsers, expected[i].activeUsers);
    EXPECT_TRUE(Near(got.p50, expected[i].p50));
    EXPECT_TRUE(Near(got.p95, expected[i].p95));
    EXPECT_TRUE(Near(got.p99, expected[i].p99));
  }
}

TEST(RunStatistics, SecondsCloseOnlyOnceTheirGraceHasPassed) {
  RunStatistics stats({"RATE"}, 2);
  struct Step {
    std::int64_t now;
    std::size_t closed;  // seconds in the series afterwards
  };
  const Step steps[] = {
      {0, 0}, {1'999'999, 0}, {2'000'000, 1}, {2'999'999, 1}, {3'000'000, 2}, {2'000'000, 2},
  };
  for (const Step& step : steps) {
    stats.closeSeconds(step.now, 1);
    EXPECT_EQ(stats.snapshot().perSecond.size(), step.closed) << "at " << step.now;
  }
  // Second 2 is still open at 3.9 s: an answer that arrives late for it lands in it.
  stats.recordAnswer(0, 0, 800, "000", true, 2'400'000);
  stats.closeSeconds(3'900'000, 1);
  stats.recordAnswer(1, 0, 900, "E01", false, 2'999'999);
  stats.closeSeconds(10'500'000, 3);
  stats.closeAll(10'500'000, 0);

  const StatisticsSnapshot s = stats.snapshot();
  ASSERT_EQ(s.perSecond.size(), 11u);
  for (std::size_t i = 0; i < s.perSecond.size(); ++i) {
    EXPECT_EQ(s.perSecond[i].second, static_cast<std::int64_t>(i));
    EXPECT_EQ(s.perSecond[i].requests, i == 2 ? 2u : 0u) << "second " << i;
    // A second's users are the last counted within it (1 up to 3.9 s, 3 at 10.5 s); the seconds
    // counted in none take the count given when they close.
    EXPECT_EQ(s.perSecond[i].activeUsers, i < 4 ? 1 : (i < 9 ? 3 : (i == 9 ? 0 : 3)))
        << "second " << i;
  }
  EXPECT_EQ(s.perSecond[2].errors, 1u);
  EXPECT_EQ(s.perSecond[2].p50, 800);
  EXPECT_EQ(s.perSecond[2].p99, 900);
  EXPECT_EQ(s.unplaced, 0u);
}

// A rampup's steps land in the seconds they happened in, although each second is closed
// only after its grace, when more users may be running.
TEST(RunStatistics, UsersOfASecondAreThoseCountedWithinIt) {
  RunStatistics stats({"RATE"}, 2);
  for (std::int64_t now = 0; now <= 6'000'000; now += 200'000) {
    const int users = 1 + static_cast<int>(now / 2'000'000);  // a step every two seconds
    stats.closeSeconds(now, users);
  }
  stats.closeAll(6'100'000, 0);
  std::vector<int> users;
  for (const SecondSample& second : stats.snapshot().perSecond) users.push_back(second.activeUsers);
  EXPECT_EQ(users, (std::vector<int>{1, 1, 2, 2, 3, 3, 4}));
}

TEST(RunStatistics, AnswersOutsideTheOpenSecondsStillCountInTheTotals) {
  RunStatistics stats({"RATE", "SHIP"}, 3);
  stats.recordAnswer(0, 0, 1000, "000", true, 200'000);
  stats.closeSeconds(2'500'000, 4);                        // closes second 0
  stats.recordAnswer(1, 0, 2000, "E05", false, 500'000);   // for second 0, now closed
  stats.recordAnswer(2, 1, 3000, "000", true, 9'000'000);  // far beyond the open seconds 1..4
  stats.recordAnswer(2, 1, 4000, "000", true, 1'200'000);  // open
  stats.closeAll(9'500'000, 4);

  const StatisticsSnapshot s = stats.snapshot();
  ExpectGroup(s.total, "", 0, 4, 3, {{"E05", 1}}, 1000, 4000);
  ExpectGroup(s.byType[0], "RATE", 0, 2, 1, {{"E05", 1}}, 1000, 2000);
  ExpectGroup(s.byType[1], "SHIP", 0, 2, 2, {}, 3000, 4000);
  ASSERT_EQ(s.byCode.size(), 2u);
  ExpectGroup(s.byCode[1], "E05", 0, 1, 0, {{"E05", 1}}, 2000, 2000);
  EXPECT_EQ(s.unplaced, 2u);
  ASSERT_EQ(s.perSecond.size(), 10u);
  std::vector<std::uint64_t> requests;
  for (const SecondSample& second : s.perSecond) requests.push_back(second.requests);
  EXPECT_EQ(requests, std::vector<std::uint64_t>({1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.perSecond[0].errors, 0u);
}

TEST(RunStatistics, CodesBeyondTheLimitFoldIntoOther) {
  RunStatistics stats({"RATE"}, 2);
  const std::string nul(1, '\0'), binary("\0\xff", 2);
  int number = 0;  // of the answer, also its shard and (plus 100) its time
  auto answer = [&](std::string_view code, bool ok) {
    stats.recordAnswer(number, 0, 100 + number, code, ok, 0);
    ++number;
  };
  answer("", false);
  answer(nul, false);
  answer(binary, false);
  answer("ABCD", false);  // longer than a code can be
  answer("zzz", false);   // sorts after "other", which still comes last
  for (int i = 0; i < RunStatistics::kMaxCodes - 4; ++i) {
    answer(std::string("C") + char('0' + i / 10) + char('0' + i % 10), false);
  }
  // The table is full now.
  answer("Z1", false);
  answer("Z2", true);
  answer("C05", false);
  answer(nul, true);

  const StatisticsSnapshot s = stats.snapshot();
  ASSERT_EQ(s.byCode.size(), static_cast<std::size_t>(RunStatistics::kMaxCodes) + 1);
  ExpectGroup(s.byCode.back(), "other", 0, 3, 1, {{"other", 2}}, 103, 166);
  for (std::size_t i = 0; i + 2 < s.byCode.size(); ++i) {
    EXPECT_LT(s.byCode[i].name, s.byCode[i + 1].name);
  }
  EXPECT_EQ(s.byCode[0].name, "");
  EXPECT_EQ(s.byCode[1].name, nul);
  EXPECT_EQ(s.byCode[1].answered, 2u);
  EXPECT_EQ(s.byCode[1].ok, 1u);
  EXPECT_EQ(s.byCode[2].name, binary);
  EXPECT_EQ(s.byCode[s.byCode.size() - 2].name, "zzz");
  const auto c05 = std::find_if(s.byCode.begin(), s.byCode.end(),
                                [](const GroupStatistics& g) { return g.name == "C05"; });
  ASSERT_NE(c05, s.byCode.end());
  EXPECT_EQ(c05->answered, 2u);

  EXPECT_EQ(s.total.answered, 5u + (RunStatistics::kMaxCodes - 4) + 4);
  EXPECT_EQ(s.total.errorsByCode.at("other"), 2u);
  EXPECT_EQ(s.total.errorsByCode.size(), static_cast<std::size_t>(RunStatistics::kMaxCodes) + 1);
  std::uint64_t byCode = 0;
  for (const auto& [code, n] : s.total.errorsByCode) byCode += n;
  EXPECT_EQ(byCode, s.total.errors);
}

TEST(RunStatistics, MemoryStaysBoundedWhateverTheServerSends) {
  const std::vector<std::string> types = {"RATE", "SHIP", "TRACK", "VOID", "LABEL", "CLOSE"};
  RunStatistics usual(types, 16), hostile(types, 16);
  for (int shard = 0; shard < 16; ++shard) {
    for (const char* code : {"000", "E01", "E02", "E17", ""}) {
      usual.recordAnswer(shard, 0, 1000, code, false, 0);
    }
    for (int code = 0; code < 300; ++code) {
      hostile.recordAnswer(shard, 0, 1000, std::to_string(code), false, 0);
    }
  }
  EXPECT_LT(usual.memoryBytes(), std::size_t{16} << 20);
  EXPECT_LT(hostile.memoryBytes(), std::size_t{50} << 20);
  EXPECT_EQ(hostile.snapshot().total.answered, 16u * 300);
}

TEST(RunStatistics, SuccessKeepsItsCodeAfterTheTableIsFull) {
  RunStatistics stats({"RATE"}, 2);
  for (int code = 0; code < 2 * RunStatistics::kMaxCodes; ++code) {
    stats.recordAnswer(code, 0, 1000, "E" + std::to_string(code), false, 0);
  }
  stats.recordAnswer(0, 0, 1000, "000", true, 0);
  stats.recordAnswer(1, 0, 2000, "000", true, 0);
  const StatisticsSnapshot s = stats.snapshot();
  const auto success = std::find_if(s.byCode.begin(), s.byCode.end(),
                                    [](const GroupStatistics& g) { return g.name == "000"; });
  ASSERT_NE(success, s.byCode.end());
  EXPECT_EQ(success->ok, 2u);
  EXPECT_EQ(s.byCode.back().name, "other");
  EXPECT_EQ(s.byCode.back().ok, 0u);
  EXPECT_EQ(s.byCode.back().errors, std::uint64_t(RunStatistics::kMaxCodes));
}

// The tester's own errors (no answer in time, an answer out of step) are errors with their
// code, never answers: no time, no answered count, but an error of their second.
TEST(RunStatistics, TheTestersOwnErrorsAreNoAnswers) {
  RunStatistics stats({"RATE", "SHIP"}, 4);
  stats.addPlanned(0, 3);
  stats.addPlanned(1, 2);
  stats.recordAnswer(0, 0, 1500, "000", true, 100'000);
  stats.recordAnswer(1, 0, 2500, "502", false, 200'000);
  stats.recordFailure(2, 0, "TMO", 300'000);
  stats.recordFailure(3, 1, "OOS", 400'000);
  stats.recordFailure(0, 1, "TMO", 5'000'000);  // long after its second was closed
  stats.closeSeconds(2'500'000, 1);
  stats.closeAll(5'000'000, 0);
  const StatisticsSnapshot s = stats.snapshot();
  EXPECT_EQ(s.total.answered, 2u);
  EXPECT_EQ(s.total.ok, 1u);
  EXPECT_EQ(s.total.errors, 4u);
  EXPECT_EQ(s.total.failed, 3u);
  EXPECT_EQ(s.total.errorsByCode, (Codes{{"502", 1}, {"TMO", 2}, {"OOS", 1}}));
  EXPECT_EQ(s.total.latency.count(), 2u);
  EXPECT_EQ(s.byType[1].answered, 0u);
  EXPECT_EQ(s.byType[1].errors, 2u);
  EXPECT_EQ(s.byType[1].latency.count(), 0u);
  ASSERT_FALSE(s.perSecond.empty());
  EXPECT_EQ(s.perSecond[0].requests, 2u);
  EXPECT_EQ(s.perSecond[0].errors, 3u);
  const auto tmo = std::find_if(s.byCode.begin(), s.byCode.end(),
                                [](const GroupStatistics& g) { return g.name == "TMO"; });
  ASSERT_NE(tmo, s.byCode.end());
  EXPECT_EQ(tmo->answered, 0u);
  EXPECT_EQ(tmo->errors, 2u);
}

// A queue of many request types: the first kMaxTypes keep their own figures, the rest share
// one group, and memory stays bounded however many there are.
TEST(RunStatistics, TypesBeyondTheLimitShareOneGroup) {
  std::vector<std::string> types;
  for (int i = 0; i < 20'000; ++i) types.push_back("T" + std::to_string(i));
  types.push_back("T5");  // listed twice
  RunStatistics stats(types, 16);
  ASSERT_EQ(stats.requestTypes().size(), RunStatistics::kMaxTypes);
  EXPECT_EQ(stats.foldedTypes(), 20'000 - RunStatistics::kMaxTypes);
  EXPECT_EQ(stats.typeIndex("T5"), 5);
  EXPECT_EQ(stats.typeIndex("T255"), 255);
  EXPECT_EQ(stats.typeIndex("T256"), -1);
  for (int i = 0; i < 20'000; ++i) {
    const int type = stats.typeIndex("T" + std::to_string(i));
    stats.addPlanned(type, 1);
    stats.recordAnswer(i, type, 1000 + i, i % 2 ? "000" : "E01", i % 2 == 1, 0);
  }
  // Every shard has seen every type with figures of its own: 257 cells per shard at most.
  EXPECT_LT(stats.memoryBytes(), std::size_t{160} << 20);
  const StatisticsSnapshot s = stats.snapshot();
  ASSERT_EQ(s.byType.size(), RunStatistics::kMaxTypes + 1);
  const GroupStatistics& other = s.byType.back();
  EXPECT_EQ(other.name, RunStatistics::kOtherTypes);
  EXPECT_EQ(other.foldedTypes, 20'000 - RunStatistics::kMaxTypes);
  EXPECT_EQ(other.planned, 20'000 - RunStatistics::kMaxTypes);
  EXPECT_EQ(other.answered, 20'000 - RunStatistics::kMaxTypes);
  EXPECT_EQ(s.byType[7].answered, 1u);
  EXPECT_EQ(s.total.planned, 20'000u);
  EXPECT_EQ(s.total.answered, 20'000u);
}

// Recorders, the owner closing seconds and a reader all at once: nothing is lost or counted
// twice, and every answer lands in the second it was recorded for or among the unplaced.
TEST(RunStatistics, ManyRecordersWhileTheOwnerClosesSeconds) {
  constexpr int kThreads = 4, kPerThread = 80'000;
  RunStatistics stats({"RATE", "SHIP", "TRACK"});
  // The run's clock moves 100 us with every answer, so a run of a few milliseconds spans many
  // seconds of run time.
  std::atomic<std::int64_t> answers{0};
  const auto clock = [&answers] { return answers.load() * 100; };
  std::atomic<int> running{kThreads};
  std::vector<std::vector<std::uint64_t>> recordedFor(kThreads);  // per thread, by second
  std::vector<std::thread> recorders;
  for (int t = 0; t < kThreads; ++t) {
    recorders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const bool ok = i % 10 != 0;
        // Up to two seconds late, so that many answers come for the second being closed.
        const std::int64_t now =
            std::max<std::int64_t>(0, answers.fetch_add(1) * 100 - (i % 21) * 100'000);
        const auto second = static_cast<std::size_t>(now / RunStatistics::kMicrosPerSecond);
        if (recordedFor[t].size() <= second) recordedFor[t].resize(second + 1);
        ++recordedFor[t][second];
        stats.recordAnswer(t, (t + i) % 3, 100 + (i % 1000) * 37, ok ? "000" : "E01", ok, now);
      }
      running.fetch_sub(1);
    });
  }
  int rounds = 0;
  while (running.load() > 0) {
    stats.closeSeconds(clock(), running.load());
    if (++rounds % 64 == 0) {
      const StatisticsSnapshot live = stats.snapshot();
      ASSERT_EQ(live.total.answered, live.total.ok + live.total.errors);
      ASSERT_LE(live.total.latency.min(), live.total.latency.max());
    }
  }
  for (std::thread& recorder : recorders) recorder.join();
  stats.closeAll(clock(), 0);

  const StatisticsSnapshot s = stats.snapshot();
  constexpr std::uint64_t kAll = std::uint64_t{kThreads} * kPerThread;
  EXPECT_EQ(s.total.answered, kAll);
  EXPECT_EQ(s.total.errors, kAll / 10);
  EXPECT_EQ(s.total.latency.count(), kAll);
  std::vector<std::uint64_t> perType(3);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) ++perType[static_cast<std::size_t>((t + i) % 3)];
  }
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(s.byType[t].answered, perType[t]);
    EXPECT_EQ(s.byType[t].latency.count(), perType[t]);
  }
  ASSERT_EQ(s.byCode.size(), 2u);
  EXPECT_EQ(s.byCode[0].answered, kAll - kAll / 10);
  EXPECT_EQ(s.byCode[1].latency.count(), kAll / 10);

  std::vector<std::uint64_t> expected(s.perSecond.size());
  for (const auto& bySecond : recordedFor) {
    ASSERT_LE(bySecond.size(), expected.size());
    for (std::size_t second = 0; second < bySecond.size(); ++second) {
      expected[second] += bySecond[second];
    }
  }
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < s.perSecond.size(); ++i) {
    ASSERT_EQ(s.perSecond[i].second, static_cast<std::int64_t>(i));
    ASSERT_LE(s.perSecond[i].requests, expected[i]) << "second " << i;
    missing += expected[i] - s.perSecond[i].requests;
  }
  EXPECT_EQ(missing, s.unplaced);
}

}  // namespace
}  // namespace corvane::stats
