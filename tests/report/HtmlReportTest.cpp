#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/HtmlReport.h"
#include "report/RunDescription.h"
#include "report/StatisticsTable.h"
#include "report/SummaryJson.h"
#include "report/Thresholds.h"
#include "stats/RunStatistics.h"

namespace corvane::report {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HtmlEscape, MakesAnyTextSafeCharacterData) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"RATE", "RATE"},
      {"<b>&\"x'", "&lt;b&gt;&amp;&quot;x&#39;"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},              // UTF-8 as it is
      {"x\xE9y", "x\xEF\xBF\xBDy"},                                          // a lone Latin-1 byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                              // a cut sequence
      {std::string("x\0y\x1b\tz\n", 7), "x\xEF\xBF\xBDy\xEF\xBF\xBD\tz\n"},  // controls
      {"\xC2\x85", "\xEF\xBF\xBD"},                                          // a C1 control
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.html) << c.text;
}

// A run as a hostile server could leave it: request types and an error code holding markup,
// and bytes that are not UTF-8.
class HandMadeRun : public ::testing::Test {
 protected:
  HandMadeRun() : statistics_({"RATE", "<img src=x onerror=alert(1)>", "B\xE9T"}, 2) {
    statistics_.addPlanned(0, 6);
    statistics_.addPlanned(1, 2);
    statistics_.addPlanned(2, 1);
    for (int i = 0; i < 5; ++i) {
      statistics_.recordAnswer(i, 0, 1000 + 1000 * i, "000", true, 200'000 * i);
    }
    statistics_.recordAnswer(0, 1, 7000, "<&\"", false, 400'000);
    statistics_.recordAnswer(1, 1, 9000, "000", true, 2'500'000);
    statistics_.recordAnswer(1, 2, 2500, "E12", false, 2'600'000);
    statistics_.closeAll(2'900'000, 0);
    snapshot_ = statistics_.snapshot();

    run_.host = "carrier&test";
    run_.port = 1200;
    run_.users = 3;
    run_.iterations = 2;
    run_.pauseMicros = 2000;
    run_.rampup = true;
    run_.rampupInitialUsers = 1;
    run_.rampupStepUsers = 1;
    run_.rampupMaximumUsers = 3;
    run_.rampupTimeMs = 1000;
    run_.rampupSteps = {1, 1, 1};
    run_.startTime = 1'700'000'000;
    run_.endTime = 1'700'000'003;
    run_.seconds = 2.9;
    run_.outcome = "Completed";
    run_.requests = 9;
    for (const char* text : {"p95<20ms", "errors<1%", "<img src=x onerror=alert(1)>:max<1s"}) {
      thresholds_.push_back(*ParseThreshold(text).threshold);
    }
    results_ = EvaluateThresholds(thresholds_, StatisticsRows(snapshot_, run_.seconds));
  }

  stats::RunStatistics statistics_;
  stats::StatisticsSnapshot snapshot_;
  RunDescription run_;
  std::vector<Threshold> thresholds_;
  std::vector<ThresholdResult> results_;
};

TEST_F(HandMadeRun, ReportHoldsEveryPartAndNothingFromOutsideIsMarkup) {
  const std::string html = HtmlReport(run_, snapshot_, results_);
  const std::vector<StatisticsRow> rows = StatisticsRows(snapshot_, run_.seconds);

  // What came from the server or the user is text, never markup.
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("Error &lt;&amp;&quot;"), std::string::npos);
  EXPECT_NE(html.find("carrier&amp;test:1200"), std::string::npos);
  EXPECT_NE(html.find("B\xEF\xBF\xBDT"), std::string::npos);
  // Self-contained: nothing is fetched, nothing runs.
  for (const char* outside : {"<script", "<link", "<img", "http:", "https:", "url(", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);

  // The statistics table: the total row first, then one per type, each with its figures.
  const std::string total = html.substr(html.find("<tr class=\"total\">"));
  EXPECT_EQ(total.find("<td class=\"name\">Total</td><td>9</td><td>8</td><td>6</td><td>2</td>"),
            18u)
      << total.substr(0, 300);
  EXPECT_NE(total.find("<td>" + FormatMillis(rows[0].p95) + "</td>"), std::string::npos);
  EXPECT_NE(total.find("<td>" + FormatNumber(rows[0].requestsPerSecond, 1) + "</td></tr>"),
            std::string::npos);
  EXPECT_EQ(Count(html, "<td class=\"name\">RATE</td>"), 1u);

  // Thresholds: each with its result and measured value, or why there is none.
  EXPECT_NE(html.find("<td class=\"name\">p95&lt;20ms</td><td class=\"name good\">held</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"name\">errors&lt;1%</td><td class=\"name bad\">crossed</td>"
                      "<td class=\"name\">33.33%</td>"),
            std::string::npos);
  EXPECT_NE(html.find("Thresholds held</div><div class=\"value bad\">2 of 3"), std::string::npos);

  // Settings, rampup steps, times.
  EXPECT_NE(html.find("<th>Rampup steps</th><td>+1, +1, +1 (3 steps)</td>"), std::string::npos);
  EXPECT_NE(html.find("<th>Time taken</th><td>2.90 s</td>"), std::string::npos);
  EXPECT_NE(html.find("<th>Start</th><td>" + FormatDateTime(run_.startTime) + "</td>"),
            std::string::npos);

  // Three charts over the run's three seconds, each with a legend, ticks and axis titles.
  ASSERT_EQ(snapshot_.perSecond.size(), 3u);
  EXPECT_EQ(Count(html, "<svg class=\"chart\""), 3u);
  EXPECT_EQ(Count(html, "seconds since the start of the run"), 3u);
  for (const char* legend : {"requests", "errors", "active users", "p50", "p95", "p99"}) {
    EXPECT_EQ(Count(html, std::string(">") + legend + "</text>"), 1u) << legend;
  }
  // Second 1 had no answers: it is a point of the count series (requests, errors, users) but a
  // gap in the three lines of response times.
  EXPECT_EQ(Count(html, "<circle"), 3u * 3 + 3 * 2);

  // Without thresholds there is no thresholds section.
  const std::string plain = HtmlReport(run_, snapshot_);
  EXPECT_EQ(plain.find("id=\"thresholds\""), std::string::npos);
  EXPECT_EQ(plain.find("Thresholds held"), std::string::npos);
}

// The tables as a validator and a screen reader read them: every row in a row group, a heading
// row as the table's head with cells that say they head columns; and the page as a whole without
// a single error or warning from a validator, whatever the server sent.
TEST_F(HandMadeRun, TheReportIsValidHtmlWithHeadedTables) {
  const std::string html = HtmlReport(run_, snapshot_, results_);
  auto headings = [](const std::string& part) { return Count(part, "<th>") + Count(part, "<th "); };
  std::vector<std::string> headed;
  for (auto at = html.find("<table"); at != std::string::npos; at = html.find("<table", at + 1)) {
    const std::string table = html.substr(at, html.find("</table>", at) - at);
    const std::string name = table.substr(0, table.find('>') + 1);
    const auto head = table.find("<thead>"), body = table.find("<tbody>");
    const auto bodyEnd = table.find("</tbody>");
    ASSERT_NE(body, std::string::npos) << name;
    ASSERT_NE(bodyEnd, std::string::npos) << name;
    EXPECT_EQ(Count(table, "<tbody>"), 1u) << name;
    // No row outside the groups.
    EXPECT_GT(table.find("<tr"), std::min(head, body)) << name;
    EXPECT_EQ(table.find("<tr", bodyEnd), std::string::npos) << name;
    if (head == std::string::npos) {
      // A table of settings: each row is headed by its first cell, and nothing else is a heading.
      EXPECT_EQ(Count(table, "<tr"), Count(table, "<tr><th>")) << name;
      EXPECT_EQ(headings(table), Count(table, "<tr")) << name;
      continue;
    }
    headed.push_back(name);
    ASSERT_LT(head, body) << name;
    const auto headEnd = table.find("</thead>");
    EXPECT_GT(table.find("<tr", headEnd), body) << name;
    const std::string headRow = table.substr(head, headEnd - head);
    EXPECT_EQ(Count(headRow, "<tr"), 1u) << name;
    EXPECT_GT(headings(headRow), 2u) << name;
    EXPECT_EQ(headings(headRow), Count(headRow, " scope=\"col\">")) << name;
    EXPECT_EQ(headings(table.substr(body)), 0u) << name;
  }
  EXPECT_EQ(headed,
            (std::vector<std::string>{"<table class=\"thresholds\">",
                                      "<table class=\"statistics\">", "<table class=\"codes\">"}));

  const auto file = std::filesystem::temp_directory_path() /
                    ("corvane-report-valid-" + std::to_string(getpid()) + ".html");
  std::ofstream(file, std::ios::binary) << html;
  std::string said;
  FILE* tidy =
      popen((std::string(CORVANE_TIDY) + " -q -e '" + file.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(tidy, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, tidy)) > 0;) said.append(buffer, n);
  const int status = pclose(tidy);
  std::filesystem::remove(file);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
  EXPECT_EQ(said, "");
}

TEST_F(HandMadeRun, SummaryJsonParsesAndCarriesTheFigures) {
  const std::string text = SummaryJson(run_, snapshot_, results_);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                   << text;
  const QJsonObject root = document.object();
  const std::vector<StatisticsRow> rows = StatisticsRows(snapshot_, run_.seconds);

  EXPECT_EQ(root["settings"]["host"].toString(), "carrier&test");
  EXPECT_EQ(root["settings"]["rampup"]["steps"].toArray().size(), 3);
  EXPECT_EQ(root["run"]["outcome"].toString(), "Completed");
  EXPECT_EQ(root["summary"]["requests"].toInt(), 9);
  EXPECT_EQ(root["summary"]["ok"].toInt(), 6);
  EXPECT_EQ(root["summary"]["p95_us"].toInteger(), rows[0].p95);
  EXPECT_FALSE(root["summary"]["thresholds_held"].toBool());

  const QJsonArray statistics = root["statistics"].toArray();
  ASSERT_EQ(statistics.size(), 4);
  EXPECT_TRUE(statistics[0]["total"].toBool());
  EXPECT_EQ(statistics[1]["type"].toString(), "RATE");
  EXPECT_EQ(statistics[1]["max_us"].toInteger(), 5000);
  EXPECT_EQ(statistics[2]["type"].toString(), "<img src=x onerror=alert(1)>");
  EXPECT_EQ(statistics[2]["errors_by_code"]["<&\""].toInt(), 1);
  // A byte that is not UTF-8 arrives as that byte read as Latin-1.
  EXPECT_EQ(statistics[3]["type"].toString(), QString::fromUtf8("B\xC3\xA9T"));
  EXPECT_EQ(statistics[3]["unanswered"].toInt(), 0);
  for (int i = 0; i < statistics.size(); ++i) {
    EXPECT_EQ(statistics[i]["p99_9_us"].toInteger(), rows[i].p999);
    EXPECT_NEAR(statistics[i]["requests_per_second"].toDouble(), rows[i].requestsPerSecond, 1e-3);
  }

  const QJsonArray thresholds = root["thresholds"].toArray();
  ASSERT_EQ(thresholds.size(), 3);
  EXPECT_EQ(thresholds[0]["expression"].toString(), "p95<20ms");
  EXPECT_TRUE(thresholds[0]["type"].isNull());
  EXPECT_EQ(thresholds[0]["result"].toString(), "held");
  EXPECT_EQ(thresholds[0]["limit"].toDouble(), 20000);
  EXPECT_EQ(thresholds[0]["unit"].toString(), "us");
  EXPECT_EQ(thresholds[1]["result"].toString(), "crossed");
  EXPECT_NEAR(thresholds[1]["value"].toDouble(), 100.0 / 3, 1e-3);
  EXPECT_EQ(thresholds[2]["type"].toString(), "<img src=x onerror=alert(1)>");
  EXPECT_EQ(thresholds[2]["value"].toInteger(), 9000);

  const QJsonArray seconds = root["per_second"].toArray();
  ASSERT_EQ(seconds.size(), 3);
  EXPECT_EQ(seconds[0]["requests"].toInt(), 6);  // five RATE, one answer with an error code
  EXPECT_EQ(seconds[0]["errors"].toInt(), 1);
  EXPECT_EQ(seconds[1]["requests"].toInt(), 0);
  EXPECT_TRUE(seconds[1]["p95_us"].isNull());
  EXPECT_EQ(seconds[2]["requests"].toInt(), 2);
  EXPECT_TRUE(seconds[2]["p95_us"].isDouble());
}

// The outcome a report shows is the verdict: a completed run is green only when it passed.
TEST_F(HandMadeRun, TheOutcomeIsTheVerdict) {
  const std::vector<ThresholdResult> held(results_.begin(), results_.begin() + 1);
  const struct {
    const char* outcome;
    double maxErrors;
    const std::vector<ThresholdResult>* thresholds;
    const char* verdict;
    bool passed;
  } cases[] = {
      {"Completed", 40, &held, "Completed and passed", true},
      {"Completed", 40, &results_, "Completed: 1 threshold crossed", false},
      {"Completed", 10, &held, "Completed: 33.33% of the requests failed (10.00% allowed)", false},
      {"Completed", 0, &results_,
       "Completed: 33.33% of the requests failed (0.00% allowed); 1 threshold crossed", false},
      {"Aborted", 100, &held, "Aborted", false},
      {"Not connected", 100, &held, "Not connected", false},
  };
  for (const auto& c : cases) {
    run_.outcome = c.outcome;
    run_.maxErrorsPercent = c.maxErrors;
    const std::string html = HtmlReport(run_, snapshot_, *c.thresholds);
    const std::string tile = std::string("Outcome</div><div class=\"value ") +
                             (c.passed ? "good" : "bad") + "\">" + c.verdict + "</div>";
    EXPECT_NE(html.find(tile), std::string::npos) << c.verdict;
    // One duration on the page.
    EXPECT_EQ(Count(html, "2.90 s"), 1u) << c.verdict;
    EXPECT_EQ(html.find("Time Taken"), std::string::npos);
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(SummaryJson(
                                                         run_, snapshot_, *c.thresholds)))
                                 .object();
    EXPECT_EQ(root["run"]["verdict"].toString().toStdString(), c.verdict);
    EXPECT_EQ(root["run"]["passed"].toBool(), c.passed);
  }
}

TEST(WriteReportFile, ReplacesOnlyWhenCompleteAndSaysWhyNot) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("corvane-report-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "run.html").string();
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(WriteReportFile(path, "first"), std::nullopt);
  EXPECT_EQ(WriteReportFile(path, "second"), std::nullopt);
  EXPECT_EQ(read(path), "second");
  const std::string missing = (dir / "missing" / "run.html").string();
  EXPECT_EQ(WriteReportFile(missing, "x"),
            "Cannot create \"" + missing + "\": No such file or directory.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::report
