#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "OpenModelRun.h"
#include "report/StatisticsTable.h"
#include "report/Thresholds.h"
#include "stats/RunStatistics.h"

namespace corvane::report {
namespace {

using M = ThresholdMetric;
using C = ThresholdComparison;

TEST(Thresholds, ReadsWhatPeopleWrite) {
  const struct {
    const char* text;
    const char* type;
    M metric;
    C comparison;
    double limit;
  } good[] = {
      {"p95<20ms", "", M::P95, C::Less, 20'000},
      {"p99.9<=100ms", "", M::P999, C::LessOrEqual, 100'000},
      {"p50<1.5s", "", M::P50, C::Less, 1'500'000},
      {"p99<800us", "", M::P99, C::Less, 800},
      {"p90<800\xC2\xB5s", "", M::P90, C::Less, 800},  // MICRO SIGN
      {"p90<800\xCE\xBCs", "", M::P90, C::Less, 800},  // GREEK SMALL LETTER MU
      {"mean<10ms", "", M::Mean, C::Less, 10'000},
      {"min>0.25ms", "", M::Min, C::Greater, 250},
      {"max<1s", "", M::Max, C::Less, 1'000'000},
      {"rps>=5000", "", M::Rps, C::GreaterOrEqual, 5000},
      {"rps>=12.5/s", "", M::Rps, C::GreaterOrEqual, 12.5},
      {"errors<0.5%", "", M::FailedPercent, C::Less, 0.5},
      {"errors<=3", "", M::FailedCount, C::LessOrEqual, 3},
      {"errors==0", "", M::FailedCount, C::Equal, 0},
      {"answered>=1000", "", M::Answered, C::GreaterOrEqual, 1000},
      {"requests==12", "", M::Requests, C::Equal, 12},
      {"SHIP:p99<50ms", "SHIP", M::P99, C::Less, 50'000},
      {"  RATE : P95 <= 2 MS ", "RATE", M::P95, C::LessOrEqual, 2000},
      {"A:B:errors<1%", "A:B", M::FailedPercent, C::Less, 1},  // a type may hold ':'
      {"dropped<1%", "", M::DroppedPercent, C::Less, 1},
      {"dropped==0", "", M::DroppedCount, C::Equal, 0},
      {"intended-p50<20ms", "", M::IntendedP50, C::Less, 20'000},
      {"intended-p90<=1s", "", M::IntendedP90, C::LessOrEqual, 1'000'000},
      {"intended-p95<500us", "", M::IntendedP95, C::Less, 500},
      {"INTENDED-P99 < 50 ms", "", M::IntendedP99, C::Less, 50'000},
      {"intended-p99.9<2s", "", M::IntendedP999, C::Less, 2'000'000},
      {"intended-max<100ms", "", M::IntendedMax, C::Less, 100'000},
      {"SHIP-2:intended-p99<1s", "SHIP-2", M::IntendedP99, C::Less, 1'000'000},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    const ParsedThreshold parsed = ParseThreshold(c.text);
    ASSERT_TRUE(parsed.threshold) << parsed.error;
    EXPECT_EQ(parsed.threshold->type, c.type);
    EXPECT_EQ(parsed.threshold->metric, c.metric);
    EXPECT_EQ(parsed.threshold->comparison, c.comparison);
    EXPECT_DOUBLE_EQ(parsed.threshold->limit, c.limit);
  }

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "the threshold is empty"},
      {"p97<20ms", "unknown metric \"p97\""},
      {"latency<20ms", "unknown metric \"latency\""},
      {"<20ms", "no metric before \"<20ms\""},
      {"p95", "no comparison after \"p95\""},
      {"p95 20ms", "no comparison after \"p95\" but \"20ms\""},
      {"p95=<20ms", "bad operator \"=<\""},
      {"p95=20ms", "bad operator \"=\""},
      {"p95!=20ms", "bad operator \"!=\""},
      {"p95<", "no number after \"<\""},
      {"p95<fast", "bad number \"fast\""},
      {"p95<-5ms", "bad number \"-5ms\""},
      {"p95<1.2.3ms", "bad number \"1.2.3\""},
      {"p95<.5ms", "bad number \".5\""},
      {"p95<20", "p95 is a time: give it a unit (us, ms or s)"},
      {"p95<20min", "unknown unit \"min\" for a time"},
      {"p95<20%", "a percentage only fits errors"},
      {"rps>5%", "a percentage only fits errors"},
      {"rps>5k", "rps is answered requests per second: it takes a plain number, not \"k\""},
      {"answered>=10ms", "answered is a count: it takes no unit \"ms\""},
      {"errors<3ms", "errors is a count: it takes no unit \"ms\" (errors takes % for a share)"},
      {"errors<2.5", "errors is a count: give a whole number, not \"2.5\""},
      {"errors<101%", "a share of the requests is at most 100%"},
      {":p95<20ms", "no request type before ':'"},
      {"intended<20ms", "unknown metric \"intended\""},
      {"intended-p97<20ms", "unknown metric \"intended-p97\""},
      {"intended-p99<20", "intended-p99 is a time: give it a unit (us, ms or s)"},
      {"intended-p99<5%", "a percentage only fits errors and dropped"},
      {"dropped<2.5", "dropped is a count: give a whole number, not \"2.5\""},
      {"dropped<3ms", "dropped is a count: it takes no unit \"ms\" (dropped takes % for a share)"},
      {"dropped<101%", "a share of the requests is at most 100%"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    const ParsedThreshold parsed = ParseThreshold(c.text);
    EXPECT_FALSE(parsed.threshold);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

TEST(Thresholds, JudgedAgainstTheStatisticsRows) {
  // RATE: four answered, one of them with an error; SHIP: one answered, one never answered;
  // VOID: planned, never answered. The run took two seconds.
  stats::RunStatistics statistics({"RATE", "SHIP", "VOID"}, 2);
  statistics.addPlanned(0, 4);
  statistics.addPlanned(1, 2);
  statistics.addPlanned(2, 1);
  statistics.recordAnswer(0, 0, 1000, "000", true, 100'000);
  statistics.recordAnswer(1, 0, 2000, "000", true, 200'000);
  statistics.recordAnswer(0, 0, 3000, "000", true, 1'100'000);
  statistics.recordAnswer(1, 0, 40'000, "E12", false, 1'200'000);
  statistics.recordAnswer(0, 1, 5000, "000", true, 1'300'000);
  statistics.closeAll(2'000'000, 0);
  const std::vector<StatisticsRow> rows = StatisticsRows(statistics.snapshot(), 2.0);

  const struct {
    const char* text;
    bool held;
    bool measured;
    double value;
    const char* message;
  } cases[] = {
      {"max<=40ms", true, true, 40'000, ""},
      {"max<40ms", false, true, 40'000, ""},
      {"min>=1ms", true, true, 1000, ""},
      {"min>1ms", false, true, 1000, ""},
      {"errors<=3", true, true, 3, ""},  // one error and two unanswered
      {"errors<3", false, true, 3, ""},
      {"errors<42.8%", false, true, 300.0 / 7, ""},
      {"errors<=50%", true, true, 300.0 / 7, ""},
      {"rps>=2.5", true, true, 2.5, ""},
      {"rps>2.5", false, true, 2.5, ""},
      {"answered==5", true, true, 5, ""},
      {"requests>=8", false, true, 7, ""},
      {"RATE:errors<=25%", true, true, 25, ""},
      {"RATE:max<40ms", false, true, 40'000, ""},
      {"SHIP:errors<50%", false, true, 50, ""},
      {"SHIP:max<=5ms", true, true, 5000, ""},
      {"VOID:p95<1s", false, false, 0, "no response times: no VOID request was answered"},
      {"VOID:requests==1", true, true, 1, ""},
      {"LABEL:p95<1s", false, false, 0, "no LABEL requests in the run"},
      {"Total:p95<1s", false, false, 0, "no Total requests in the run"},  // not the total row
  };
  std::vector<Threshold> thresholds;
  for (const auto& c : cases) thresholds.push_back(*ParseThreshold(c.text).threshold);
  const std::vector<ThresholdResult> results = EvaluateThresholds(thresholds, rows);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(results[i].threshold.text, cases[i].text);
    EXPECT_EQ(results[i].held, cases[i].held);
    EXPECT_EQ(results[i].measured, cases[i].measured);
    EXPECT_NEAR(results[i].value, cases[i].value, 1e-9);
    EXPECT_EQ(results[i].message, cases[i].message);
  }
  EXPECT_FALSE(AllHeld(results));
  EXPECT_TRUE(AllHeld({results[0], results[2]}));

  // Percentiles are judged on the figure the table shows.
  const std::string p95 = std::to_string(rows[0].p95) + "us";
  EXPECT_TRUE(EvaluateThresholds({*ParseThreshold("p95<=" + p95).threshold}, rows)[0].held);
  EXPECT_FALSE(EvaluateThresholds({*ParseThreshold("p95<" + p95).threshold}, rows)[0].held);

  // How results read in the summary and the reports.
  EXPECT_EQ(MeasuredText(results[0]), "40.000 ms");
  EXPECT_EQ(MeasuredText(results[6]), "42.86%");
  EXPECT_EQ(MeasuredText(results[8]), "2.5/s");
  EXPECT_EQ(MeasuredText(results[4]), "3");
  EXPECT_EQ(MeasuredText(results[18]), "no LABEL requests in the run");
}

// The open model's figures: dropped requests, as a count and a share of the requests the
// schedule meant to send, and the latencies from the intended start; a closed run has no such
// latency to judge.
TEST(Thresholds, JudgedOnTheOpenModelsFigures) {
  const test::OpenModelRun open;
  const std::vector<StatisticsRow> rows = StatisticsRows(open.snapshot, open.run.seconds);
  stats::RunStatistics closed({"RATE"}, 1);
  closed.addPlanned(0, 2);
  closed.recordAnswer(0, 0, 1000, "000", true, 100'000);
  closed.recordAnswer(0, 0, 2000, "000", true, 200'000);
  closed.closeAll(1'000'000, 0);
  const std::vector<StatisticsRow> closedRows = StatisticsRows(closed.snapshot(), 1.0);
  stats::RunStatistics silent({"RATE"}, 1);
  silent.addPlanned(0, 1);
  silent.recordFailure(0, 0, "TMO", 100'000);
  const std::vector<StatisticsRow> silentRows = StatisticsRows(silent.snapshot(), 1.0);

  constexpr const char* kClosed =
      "the run has no latency from the intended start: it is a figure of the open model (use "
      "--rate or --stages)";
  const struct {
    const std::vector<StatisticsRow>* rows;
    const char* text;
    bool held;
    bool measured;
    double value;
    const char* message;
    const char* shown;
  } cases[] = {
      {&rows, "dropped==6", true, true, 6, "", "6"},
      {&rows, "dropped<50%", false, true, 50, "", "50.00%"},
      {&rows, "RATE:dropped<=2", true, true, 2, "", "2"},
      {&rows, "VOID:dropped>=100%", true, true, 100, "", "100.00%"},
      // Errors count the dropped requests too: 2 errors and 6 dropped of 12 meant.
      {&rows, "errors<=8", true, true, 8, "", "8"},
      {&rows, "errors<66.6%", false, true, 800.0 / 12, "", "66.67%"},
      {&rows, "intended-max<=30ms", true, true, 30'000, "", "30.000 ms"},
      {&rows, "RATE:intended-max<20ms", false, true, 20'000, "", "20.000 ms"},
      {&rows, "intended-p50<1s", true, true, double(rows[0].intendedP50), "", nullptr},
      {&rows, "RATE:intended-p99.9<1s", true, true, double(rows[1].intendedP999), "", nullptr},
      {&rows, "max<=4ms", true, true, 4000, "", "4.000 ms"},  // the server's, apart
      {&rows, "VOID:intended-p99<1s", false, false, 0,
       "no response times: no VOID request was answered", nullptr},
      {&closedRows, "intended-p99<1s", false, false, 0, kClosed, kClosed},
      {&closedRows, "RATE:intended-max<1s", false, false, 0, kClosed, nullptr},
      {&closedRows, "dropped==0", true, true, 0, "", "0"},
      {&closedRows, "p99<1s", true, true, double(closedRows[0].p99), "", nullptr},
      {&silentRows, "intended-p99<1s", false, false, 0, "no response times: nothing was answered",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedThreshold parsed = ParseThreshold(c.text);
    ASSERT_TRUE(parsed.threshold) << parsed.error;
    const std::vector<ThresholdResult> results = EvaluateThresholds({*parsed.threshold}, *c.rows);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].held, c.held);
    EXPECT_EQ(results[0].measured, c.measured);
    EXPECT_NEAR(results[0].value, c.value, 1e-9);
    EXPECT_EQ(results[0].message, c.message);
    if (c.shown) {
      EXPECT_EQ(MeasuredText(results[0]), c.shown);
    }
  }
  EXPECT_EQ(MetricName(ThresholdMetric::DroppedPercent), "dropped");
  EXPECT_EQ(MetricName(ThresholdMetric::IntendedP999), "intended-p99.9");
}

}  // namespace
}  // namespace corvane::report
