// The runner's report and JSON summary from a real run against the demo server, the report
// opened in a real browser (Chromium, headless): its page must show the run's figures and its
// rendering must not be blank.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DemoServer.h"
#include "report/StatisticsTable.h"

namespace corvane {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Shell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    outcome.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The part of `text` from `start` up to the first `end` after it.
std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  const auto to = text.find(end, from);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

class ReportInABrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-browser-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "home");
    std::ofstream(dir_ / "queue.msg", std::ios::binary)
        << "RATE|CARRIER|ACME|SERVICE|GND|\r\nSHIP|CARRIER|ACME|\r\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs Chromium headless on the file with `arguments`; its own profile and home in the test's
  // folder, and a time limit, so that no desktop, keyring or earlier profile is involved.
  Outcome chromium(const std::string& arguments, const std::filesystem::path& page) {
    const std::string d = dir_.string();
    return Shell("cd '" + d + "' && HOME='" + d + "/home' XDG_CONFIG_HOME='" + d +
                 "/home/.config' XDG_CACHE_HOME='" + d + "/home/.cache' timeout -k 5 120 " +
                 CORVANE_CHROMIUM +
                 " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run"
                 " --no-default-browser-check --disable-extensions --hide-scrollbars"
                 " --user-data-dir='" +
                 d + "/profile' " + arguments + " 'file://" + page.string() + "'");
  }

  std::filesystem::path dir_;
};

TEST_F(ReportInABrowser, ShowsTheRunsFiguresAndDrawsIt) {
  test::DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::filesystem::path report = dir_ / "run.html", summary = dir_ / "run.json";
  // A rampup run of a few seconds, so that the charts have seconds and steps to show.
  const Outcome run =
      Shell(std::string(CORVANE_BIN_DIR) + "/corvane-run --no-progress --host 127.0.0.1 --port " +
            std::to_string(demo.port()) +
            " --rampup 1,1,3,500 --iterations 80 --threshold 'p99.9<60s'"
            " --threshold 'RATE:answered==240' --report '" +
            report.string() + "' --summary-json '" + summary.string() + "' '" +
            (dir_ / "queue.msg").string() + "'");
  ASSERT_EQ(run.status, 0) << run.out;

  // The summary JSON parses and holds what the runner printed.
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(Read(summary)), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject root = document.object();
  const QJsonObject total = root["statistics"][0].toObject();
  const int requests = total["requests"].toInt();
  const std::string p95 = report::FormatMillis(std::int64_t{total["p95_us"].toInteger()});
  EXPECT_EQ(requests, 480);
  EXPECT_EQ(total["ok"].toInt(), 480);
  EXPECT_NE(run.out.find("requests              480\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("server p95            " + p95 + " ms\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("RATE:answered==240    held      240\n"), std::string::npos) << run.out;
  EXPECT_EQ(root["settings"]["rampup"]["steps"].toArray().size(), 3);
  EXPECT_EQ(root["thresholds"].toArray().size(), 2);
  EXPECT_GE(root["per_second"].toArray().size(), 2);
  int answered = 0;
  for (const auto second : root["per_second"].toArray())
    answered += second.toObject()["requests"].toInt();
  EXPECT_EQ(answered + root["unplaced_answers"].toInt(), 480);

  // The page as the browser built it: the total row holds the request count and the p95.
  const Outcome dom = chromium("--dump-dom", report);
  ASSERT_EQ(dom.status, 0) << dom.out.substr(0, 2000);
  const std::string totalRow = Between(dom.out, "<tr class=\"total\">", "</tr>");
  ASSERT_FALSE(totalRow.empty()) << dom.out.substr(0, 2000);
  EXPECT_NE(totalRow.find("<td class=\"name\">Total</td><td>" + std::to_string(requests) + "</td>"),
            std::string::npos)
      << totalRow;
  EXPECT_NE(totalRow.find("<td>" + p95 + "</td>"), std::string::npos) << totalRow << " " << p95;
  EXPECT_NE(dom.out.find("RATE:answered==240"), std::string::npos);
  // Three charts, each an SVG the browser parsed (it closes empty elements itself).
  std::size_t charts = 0;
  for (auto at = dom.out.find("<svg class=\"chart\""); at != std::string::npos;
       at = dom.out.find("<svg class=\"chart\"", at + 1)) {
    ++charts;
  }
  EXPECT_EQ(charts, 3u);

  // The rendering: the page's own colours, not a blank or an error page.
  const std::filesystem::path shot = dir_ / "shot.png";
  const Outcome screenshot =
      chromium("--window-size=1200,1600 --screenshot='" + shot.string() + "'", report);
  ASSERT_EQ(screenshot.status, 0) << screenshot.out.substr(0, 2000);
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(shot.string()))) << screenshot.out;
  EXPECT_EQ(image.width(), 1200);
  EXPECT_EQ(image.height(), 1600);
  // Below the header: text, borders, tiles and chart lines, neither white nor the page's
  // background (#f4f6f9); about 7 % of the picture for this report, nothing for a blank page.
  long drawn = 0, header = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (y >= 120 && (c.red() < 0xf0 || c.green() < 0xf0 || c.blue() < 0xf0)) ++drawn;
      // The header band's dark blue (#1f3b57).
      if (y < 120 && std::abs(c.red() - 0x1f) < 12 && std::abs(c.green() - 0x3b) < 12 &&
          std::abs(c.blue() - 0x57) < 12) {
        ++header;
      }
    }
  }
  const long pixels = long(image.width()) * image.height();
  EXPECT_GT(drawn, pixels / 30) << drawn << " of " << pixels << " pixels drawn";
  EXPECT_GT(header, 1200L * 40) << header << " header pixels";
}

// The statistics table of a run with two error codes, printed (Chromium's print to PDF, read
// back as text) and in a window 1280 pixels wide: on paper the total row holds the figure of
// every column, and on screen the whole table is in view without scrolling sideways.
TEST_F(ReportInABrowser, EveryColumnOnPaperAndInAWindow1280PixelsWide) {
  test::DemoServer demo({"--error-rate", "30", "--seed", "7"});
  ASSERT_TRUE(demo.running());
  std::ofstream(dir_ / "mixed.msg", std::ios::binary)
      << "RATE|CARRIER|ACME|SERVICE|GND|\r\nNOPE|A|1|\r\n";
  const std::filesystem::path report = dir_ / "mixed.html";
  const Outcome run =
      Shell(std::string(CORVANE_BIN_DIR) + "/corvane-run --no-progress --host 127.0.0.1 --port " +
            std::to_string(demo.port()) + " --users 2 --iterations 30 --max-errors 100 --report '" +
            report.string() + "' '" + (dir_ / "mixed.msg").string() + "'");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string html = Read(report);
  ASSERT_NE(html.find(">Error 301</th>"), std::string::npos);
  ASSERT_NE(html.find(">Error 502</th>"), std::string::npos);
  // The total row's cells as the report wrote them: the type, four counts, two codes,
  // unanswered, eight server times and the rate.
  std::vector<std::string> cells;
  const std::string totalRow = Between(html, "<tr class=\"total\">", "</tr>");
  for (auto at = totalRow.find("<td"); at != std::string::npos; at = totalRow.find("<td", at)) {
    at = totalRow.find('>', at) + 1;
    cells.push_back(totalRow.substr(at, totalRow.find("</td>", at) - at));
  }
  ASSERT_EQ(cells.size(), 17u) << totalRow;
  ASSERT_EQ(cells.front(), "Total");

  // On paper: the row as the PDF's text has it, one line with every figure in order.
  const std::filesystem::path pdf = dir_ / "mixed.pdf";
  const Outcome printed = chromium("--print-to-pdf='" + pdf.string() + "'", report);
  ASSERT_EQ(printed.status, 0) << printed.out.substr(0, 2000);
  const Outcome text = Shell(std::string(CORVANE_PDFTOTEXT) + " -layout '" + pdf.string() + "' -");
  ASSERT_EQ(text.status, 0) << text.out.substr(0, 2000);
  const std::string statistics = Between(text.out, "Statistics", "Responses by error code");
  std::istringstream line(Between(statistics, "Total", "\n"));
  std::vector<std::string> words{std::istream_iterator<std::string>(line), {}};
  EXPECT_EQ(words, cells) << statistics;
  for (const char* heading : {"Unanswered", "p99.9", "max", "Req/s"}) {
    EXPECT_NE(statistics.find(heading), std::string::npos) << heading;
  }

  // On screen: the same page, measured by a script in a copy of it (the report itself forbids
  // scripts), in a window 1280 pixels wide.
  std::string measuring = html;
  const auto policy = measuring.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(policy, std::string::npos);
  measuring.erase(policy, measuring.find('>', policy) + 1 - policy);
  measuring.insert(measuring.rfind("</body>"), R"(<script>
const table = document.querySelector('table.statistics');
const box = table.parentElement;
const heads = table.rows[0].cells;
const last = heads[heads.length - 1].getBoundingClientRect();
const page = document.documentElement;
const out = document.createElement('pre');
out.id = 'measured';
out.textContent = [box.scrollWidth, box.clientWidth, page.scrollWidth, page.clientWidth,
                   Math.ceil(last.right)].join(' ');
document.body.append(out);
</script>)");
  const std::filesystem::path measured = dir_ / "measured.html";
  std::ofstream(measured, std::ios::binary) << measuring;
  const Outcome dom = chromium("--window-size=1280,1000 --dump-dom", measured);
  ASSERT_EQ(dom.status, 0) << dom.out.substr(0, 2000);
  const std::string shown = Between(dom.out, "<pre id=\"measured\">", "</pre>");
  std::istringstream figures(shown.substr(shown.find('>') + 1));
  int boxScroll = 0, boxWidth = 0, pageScroll = 0, pageWidth = 0, lastRight = 0;
  ASSERT_TRUE(figures >> boxScroll >> boxWidth >> pageScroll >> pageWidth >> lastRight)
      << dom.out.substr(dom.out.size() - std::min<std::size_t>(dom.out.size(), 2000));
  EXPECT_EQ(pageWidth, 1280);
  EXPECT_LE(boxScroll, boxWidth) << "the table scrolls sideways";
  EXPECT_LE(pageScroll, pageWidth) << "the page scrolls sideways";
  EXPECT_LE(lastRight, pageWidth) << "Req/s is out of view";
}

}  // namespace
}  // namespace corvane
