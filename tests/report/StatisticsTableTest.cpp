#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "OpenModelRun.h"
#include "report/StatisticsTable.h"

namespace corvane::report {
namespace {

// A row's cells by their headings.
std::map<std::string, std::string> CellsOf(const StatisticsRow& row,
                                           const std::vector<std::string>& codes,
                                           const StatisticsColumns& columns) {
  const std::vector<std::string> headings = StatisticsHeadings(codes, columns);
  const std::vector<std::string> cells = StatisticsCells(row, codes, columns);
  EXPECT_EQ(cells.size(), headings.size());
  std::map<std::string, std::string> byHeading;
  for (std::size_t i = 0; i < headings.size() && i < cells.size(); ++i) {
    byHeading[headings[i]] = cells[i];
  }
  return byHeading;
}

// The columns of an open-model table come where their options put them, and the cells under
// them are the row's dropped requests and latencies from the intended start; a closed table
// has none of them.
TEST(StatisticsTable, ColumnsOfTheOpenModel) {
  const test::OpenModelRun open;
  const std::vector<StatisticsRow> rows = StatisticsRows(open.snapshot, open.run.seconds);
  const std::vector<std::string> codes = ErrorCodes(open.snapshot);
  ASSERT_EQ(codes, (std::vector<std::string>{"502", "TMO"}));
  const std::vector<std::string> server(std::begin(kServerTimeHeadings),
                                        std::end(kServerTimeHeadings));
  const std::vector<std::string> intended = {"Intended p50 ms", "Intended p95 ms",
                                             "Intended p99 ms", "Intended max ms"};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> counts = {"Type",   "Requests",  "Answered", "OK",
                                           "Errors", "Error 502", "Error TMO"};
  const struct {
    const char* name;
    StatisticsColumns columns;
    std::vector<std::string> headings;
  } cases[] = {
      {"closed", {}, join(join(counts, server), {"Req/s"})},
      {"open",
       {.openModel = true},
       join(join(join(join(counts, {"Dropped"}), server), intended), {"Req/s"})},
      {"open, as the report shows it",
       {.openModel = true, .unanswered = true, .codePrefix = "Err "},
       join(join(join({"Type", "Requests", "Answered", "OK", "Errors", "Err 502", "Err TMO",
                       "Unanswered", "Dropped"},
                      server),
                 intended),
            {"Req/s"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatisticsHeadings(codes, c.columns), c.headings);
    const auto total = CellsOf(rows[0], codes, c.columns);
    const auto rate = CellsOf(rows[1], codes, c.columns);
    const auto none = CellsOf(rows[3], codes, c.columns);
    EXPECT_EQ(total.at("Requests"), "6");
    EXPECT_EQ(total.at("Server max ms"), "4.000");
    EXPECT_EQ(none.at("Server p50 ms"), kNoTime);
    if (!c.columns.openModel) {
      EXPECT_EQ(total.count("Dropped"), 0u);
      continue;
    }
    EXPECT_EQ(total.at("Dropped"), "6");
    EXPECT_EQ(rate.at("Dropped"), "2");
    EXPECT_EQ(none.at("Dropped"), "3");
    // The latencies from the intended start are the row's, not the server's.
    EXPECT_EQ(total.at("Intended max ms"), "30.000");
    EXPECT_EQ(rate.at("Intended max ms"), "20.000");
    EXPECT_EQ(rate.at("Intended p50 ms"), FormatMillis(rows[1].intendedP50));
    EXPECT_EQ(total.at("Intended p95 ms"), FormatMillis(rows[0].intendedP95));
    EXPECT_GE(rows[1].intendedP50, 9900);
    // A type of which nothing was answered (every one of it dropped) has no such latency.
    for (const std::string& heading : intended) EXPECT_EQ(none.at(heading), kNoTime) << heading;
  }

  // The text for the clipboard has the same columns.
  const StatisticsColumns columns{.openModel = true};
  const std::string text = StatisticsText(rows, codes, columns);
  std::string heading;
  for (const std::string& h : StatisticsHeadings(codes, columns)) {
    heading += (heading.empty() ? "" : "\t") + h;
  }
  EXPECT_EQ(text.substr(0, text.find('\n')), heading);
  EXPECT_NE(text.find("\nVOID\t0\t0\t0\t0\t0\t0\t3\t"), std::string::npos) << text;
}

// Dropped requests were meant to be sent: they count as failed, and in the share of them.
TEST(StatisticsTable, DroppedRequestsCountAsFailed) {
  const test::OpenModelRun open;
  const std::vector<StatisticsRow> rows = StatisticsRows(open.snapshot, open.run.seconds);
  const struct {
    std::size_t row;
    std::uint64_t failed;
    double failedPercent, droppedPercent;
  } cases[] = {
      {0, 8, 800.0 / 12, 50},  // 2 errors and 6 dropped of the 12 the schedule meant
      {1, 2, 100.0 / 3, 100.0 / 3},
      {2, 3, 100, 100.0 / 3},
      {3, 3, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rows[c.row].name);
    EXPECT_EQ(rows[c.row].failed(), c.failed);
    EXPECT_NEAR(rows[c.row].failedPercent(), c.failedPercent, 1e-9);
    EXPECT_NEAR(rows[c.row].droppedPercent(), c.droppedPercent, 1e-9);
  }
}

}  // namespace
}  // namespace corvane::report
