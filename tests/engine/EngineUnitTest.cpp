#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/RampupSchedule.h"
#include "engine/ResultStore.h"
#include "engine/RunSettings.h"
#include "engine/RunStatistics.h"
#include "engine/RunTimes.h"

namespace corvane {
namespace {

TEST(ResultStore, KeysArePositionsAndSurviveAReorder) {
  ResultStore store;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(store.addRow(1, k + 1, std::to_string(k + 1)), k);
  store.markSent(1, "2");
  store.recordAnswer(2, Answer{kStatusAnsweredOk, "0.004 S", "000", "OK|", "00:00"});
  store.reorder({3, 2, 1, 0});
  const auto rows = store.allRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].iteration, 4);
  EXPECT_EQ(rows[1].record.status, kStatusAnsweredOk);
  EXPECT_EQ(rows[1].record.sequence, "1");
  EXPECT_EQ(rows[2].record.messageNumber, "2");
  // Looking up a key that is not there adds a record.
  store.markSent(6, "9");
  EXPECT_EQ(store.size(), 7u);
  EXPECT_EQ(store.row(5).record.status, kStatusQueued);
}

TEST(ResultStore, AbortMarksOnlyRowsThatWereNotAnswered) {
  ResultStore store;
  for (int k = 0; k < 4; ++k) store.addRow(1, 1, "1");
  store.markSent(1, "1");
  store.recordAnswer(2, Answer{kStatusAnsweredOk, "", "000", "", ""});
  store.recordAnswer(3, Answer{kStatusAnsweredError, "", "502", "", ""});
  store.markAborted();
  std::vector<int> icons;
  for (const ResultRow& row : store.allRows()) icons.push_back(row.icon());
  EXPECT_EQ(icons, (std::vector<int>{kStatusAborted, kStatusAborted, kStatusAnsweredOk,
                                     kStatusAnsweredError}));
}

TEST(ResultStore, ConcurrentAnswersGetDistinctConsecutiveSequenceNumbers) {
  ResultStore store;
  constexpr int kThreads = 8, kEach = 500;
  for (int k = 0; k < kThreads * kEach; ++k) store.addRow(1, 1, "1");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kEach; ++i) {
        store.recordAnswer(t * kEach + i, Answer{kStatusAnsweredOk, "", "000", "OK|", ""});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> sequences;
  for (const ResultRow& row : store.allRows()) sequences.push_back(std::stoi(row.record.sequence));
  std::sort(sequences.begin(), sequences.end());
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(sequences[i], i + 1);
  store.resetSequence();
  EXPECT_EQ(store.recordAnswer(0, Answer{}), 1);
}

TEST(RampupSchedule, UsersStartedAtEachPoint) {
  const struct {
    int initial, step, maximum;
    std::vector<int> counts;
  } cases[] = {
      {1, 1, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {1, 3, 10, {1, 3, 3, 3}},
      {1, 4, 10, {1, 4, 4, 1}},
      {5, 2, 5, {5}},
      {20, 1, 10, {20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RampupStartCounts(c.initial, c.step, c.maximum), c.counts)
        << c.initial << "," << c.step << "," << c.maximum;
  }
  EXPECT_EQ(RampupPausesPerStep(1000), 10);
  EXPECT_EQ(RampupPausesPerStep(150), 2);
  EXPECT_EQ(RampupPausesPerStep(100), 1);
}

TEST(Settings, RangesAreChecked) {
  RunSettings s;
  EXPECT_FALSE(ValidateRunSettings(s).has_value());
  const struct {
    void (*change)(RunSettings&);
    const char* field;
    const char* message;
  } cases[] = {
      {[](RunSettings& r) { r.port = 0; }, "port", "Please enter an integer between 1 and 65535."},
      {[](RunSettings& r) { r.port = 70000; }, "port", "Please enter an integer between 1 and 65535."},
      {[](RunSettings& r) { r.userCount = 10001; }, "userCount",
       "Please enter an integer between 1 and 10000."},
      {[](RunSettings& r) { r.iterations = 0; }, "iterations",
       "Please enter an integer between 1 and 10000."},
      {[](RunSettings& r) { r.host = std::string(101, 'h'); }, "host",
       "Enter no more than 100 characters."},
  };
  for (const auto& c : cases) {
    RunSettings changed;
    c.change(changed);
    const auto problem = ValidateRunSettings(changed);
    ASSERT_TRUE(problem.has_value()) << c.field;
    EXPECT_EQ(problem->field, c.field);
    EXPECT_EQ(problem->message, c.message);
  }
  EXPECT_EQ(ValidateRampupSettings(RampupSettings{true, 1, 1, 10, 99}),
            "Please enter an integer between 100 and 1000000.");
  EXPECT_FALSE(ValidateRampupSettings(RampupSettings{true, 1, 1, 10, 5000}).has_value());
  EXPECT_TRUE(ValidateRampupSettings(RampupSettings{true, 0, 1, 10, 1000}).has_value());
}

TEST(RunTimes, SpansShowWithinTheirUnits) {
  EXPECT_EQ(FormatSpanHms(7), "00:00:07");
  EXPECT_EQ(FormatSpanHms(25 * 3600), "01:00:00");
  EXPECT_EQ(FormatSpanMs(3600 + 5 * 60 + 3), "05:03");
  EXPECT_EQ(FormatSpanMs(-4), "00:00");
  const std::string summary = SummaryStatusText(1000, 1007);
  EXPECT_EQ(summary.substr(0, 12), "Start Time- ");
  EXPECT_EQ(summary.substr(20, 12), "\t End Time- ");
  EXPECT_EQ(summary.substr(summary.size() - 22), "\t Time Taken- 00:00:07");
}

TEST(RunStatistics, CountsAndPercentiles) {
  std::vector<ResultRow> rows(6);
  const char* times[] = {"0.010 S", "0.020 S", "0.030 S", "0.040 S"};
  for (int i = 0; i < 4; ++i) {
    rows[i].record.status = i == 3 ? kStatusAnsweredError : kStatusAnsweredOk;
    rows[i].record.errorCode = i == 3 ? "502" : "000";
    rows[i].record.responseTime = times[i];
  }
  rows[4].record.status = kStatusSent;
  const RunStatistics s = ComputeStatistics(rows, 2.0);
  EXPECT_EQ(s.requests, 6);
  EXPECT_EQ(s.answered, 4);
  EXPECT_EQ(s.ok, 3);
  EXPECT_EQ(s.unanswered, 2);
  EXPECT_EQ(s.errorsByCode.at("502"), 1);
  EXPECT_DOUBLE_EQ(s.minMs, 10);
  EXPECT_DOUBLE_EQ(s.maxMs, 40);
  EXPECT_DOUBLE_EQ(s.meanMs, 25);
  EXPECT_DOUBLE_EQ(s.p50Ms, 20);
  EXPECT_DOUBLE_EQ(s.p99Ms, 40);
  EXPECT_DOUBLE_EQ(s.requestsPerSecond, 2.0);
  EXPECT_DOUBLE_EQ(s.failedPercent(), 50.0);
}

}  // namespace
}  // namespace corvane
