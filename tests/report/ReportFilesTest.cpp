// The summary JSON and the HTML report of an open-model run hold its dropped requests and its
// latencies from the intended start, beside the server's times; a closed run's have none of
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpenModelRun.h"
#include "report/HtmlReport.h"
#include "report/StatisticsTable.h"
#include "report/SummaryJson.h"
#include "stats/RunStatistics.h"

namespace corvane::report {
namespace {

// A closed run of two answered requests.
struct ClosedRun {
  ClosedRun() : statistics({"RATE"}, 1) {
    statistics.addPlanned(0, 2);
    statistics.recordAnswer(0, 0, 1000, "000", true, 100'000);
    statistics.recordAnswer(0, 0, 2000, "000", true, 200'000);
    statistics.closeAll(900'000, 0);
    snapshot = statistics.snapshot();
    run.host = "127.0.0.1";
    run.port = 1200;
    run.users = 1;
    run.iterations = 2;
    run.seconds = 1.0;
    run.outcome = "Completed";
    run.requests = 2;
  }
  stats::RunStatistics statistics;
  stats::StatisticsSnapshot snapshot;
  RunDescription run;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SummaryJson, HoldsTheOpenModelsFiguresOnlyForAnOpenRun) {
  test::OpenModelRun open;
  open.run.endNote = "The data file ran out of rows after 6 rows.";
  const std::string json = SummaryJson(open.run, open.snapshot);
  const std::vector<StatisticsRow> rows = StatisticsRows(open.snapshot, open.run.seconds);
  const std::string intendedMax = "\"max_us\":" + std::to_string(rows[0].intendedMax) + "}";
  for (const std::string& part : {
           std::string("\"load\":{\"model\":\"open\",\"planned_ms\":3000,\"duration_ms\":3000"),
           std::string("\"rate\":5,\"stages\":null"),
           std::string("\"data_file\":\"rows.csv\",\"data_order\":\"per-user\""),
           std::string("\"end_note\":\"The data file ran out of rows after 6 rows.\""),
           std::string("\"intended_times\":\"latency from the intended start"),
           // The summary, then the total row and the VOID row of the statistics.
           std::string("\"dropped\":6,\"dropped_percent\":50.000,\"intended\":{\"min_us\":"),
           intendedMax,
           std::string("\"dropped\":3,\"dropped_percent\":100.000,\"intended\":{\"min_us\":null"),
           // Seconds: 1 dropped in the first, with answers; 3 in the last, without.
           std::string("\"dropped\":1,\"intended_p50_us\":"),
           std::string("\"dropped\":3,\"intended_p50_us\":null,\"intended_p95_us\":null,"
                       "\"intended_p99_us\":null"),
       }) {
    EXPECT_TRUE(Has(json, part)) << part << "\n" << json;
  }

  const ClosedRun closed;
  const std::string closedJson = SummaryJson(closed.run, closed.snapshot);
  for (const char* part : {"\"dropped", "intended"}) {
    EXPECT_FALSE(Has(closedJson, part)) << part << "\n" << closedJson;
  }
  // Its settings still say the model, with nothing beyond users and iterations.
  EXPECT_TRUE(Has(closedJson, "\"load\":{\"model\":\"closed\",\"planned_ms\":0")) << closedJson;
  EXPECT_TRUE(Has(closedJson, "\"end_note\":null")) << closedJson;
  EXPECT_TRUE(Has(closedJson, "\"p99_us\":")) << closedJson;
}

TEST(HtmlReport, ShowsTheOpenModelsFiguresAndChartsOnlyForAnOpenRun) {
  const test::OpenModelRun open;
  const std::string html = HtmlReport(open.run, open.snapshot);
  const ClosedRun closed;
  const std::string closedHtml = HtmlReport(closed.run, closed.snapshot);
  const char* openOnly[] = {
      "<th scope=\"col\">Dropped</th>",
      "<th scope=\"col\">Intended p99 ms</th>",
      "<th scope=\"col\">Intended max ms</th>",
      "Arrival rate",
      "Intended p99",
      "Requests, errors and dropped requests per second",
      "Server times and intended p99 per second",
      "Latency from the intended start",
  };
  for (const char* part : openOnly) {
    EXPECT_TRUE(Has(html, part)) << part;
    EXPECT_FALSE(Has(closedHtml, part)) << part;
  }
  // The VOID row: every request of it dropped, none answered, so no time of either kind.
  EXPECT_TRUE(Has(html,
                  "<td class=\"name\">VOID</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                  "<td>0</td><td>0</td><td>0</td><td>3</td>"))
      << html;
  for (const char* part : {"<th scope=\"col\">Server p99 ms</th>", "Requests and errors per second",
                           "Server times per second"}) {
    EXPECT_TRUE(Has(closedHtml, part)) << part;
  }
}

}  // namespace
}  // namespace corvane::report
