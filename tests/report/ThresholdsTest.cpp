#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace corvane::report
