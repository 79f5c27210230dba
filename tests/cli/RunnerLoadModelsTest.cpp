// The runner's load models from its command line: the options and what they refuse, an
// open-model run's second latency and dropped requests in the summary, and the data file that
// fills the requests' placeholders (good and bad files, running out of rows).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DemoServer.h"
#include "RunnerProcess.h"
#include "cli/RunnerOptions.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::RunRunner;

ParsedOptions Parse(const std::string& line) {
  std::vector<std::string> args;
  std::string word;
  for (char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      args.push_back(word);
      word.clear();
    }
  }
  return ParseRunnerOptions(args);
}

TEST(RunnerLoadOptions, AreReadIntoTheProfile) {
  const struct {
    std::string args;
    LoadProfile expected;
  } cases[] = {
      {"--duration 10m q.msg",
       [] {
         LoadProfile p;
         p.durationMs = 600'000;
         return p;
       }()},
      // Iterations given with a duration cap the run.
      {"--duration 90 --iterations 3 q.msg",
       [] {
         LoadProfile p;
         p.durationMs = 90'000;
         p.iterationsCap = true;
         return p;
       }()},
      {"--rate 2.5 --duration 500ms q.msg",
       [] {
         LoadProfile p;
         p.rate = 2.5;
         p.durationMs = 500;
         return p;
       }()},
      {"--stages 30s:0-500,5m:500,30s:500-0 q.msg",
       [] {
         LoadProfile p;
         p.stages = {{30'000, 0, 500}, {300'000, 500, 500}, {30'000, 500, 0}};
         return p;
       }()},
      {"--think-ms 100-300 --pacing-ms 2000 q.msg",
       [] {
         LoadProfile p;
         p.thinkMinMs = 100;
         p.thinkMaxMs = 300;
         p.pacingMs = 2000;
         return p;
       }()},
      {"--data d.csv --data-order per-user --data-wrap q.msg",
       [] {
         LoadProfile p;
         p.dataFile = "d.csv";
         p.dataOrder = DataOrder::PerUser;
         p.dataWrap = true;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = Parse(c.args);
    ASSERT_TRUE(parsed.options) << c.args << ": " << parsed.error;
    EXPECT_EQ(parsed.options->load, c.expected) << c.args;
  }
}

TEST(RunnerLoadOptions, RefuseWhatCannotRun) {
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"--rate 100 q.msg", "needs a duration"},
      {"--rate 100 --stages 1s:5 q.msg", "cannot go together"},
      {"--stages 1s:5 --duration 1s q.msg", "cannot go together"},
      {"--rate 0 --duration 1s q.msg", "--rate"},
      {"--rate 1e3 --duration 1s q.msg", "--rate"},
      {"--duration 0 q.msg", "--duration"},
      {"--duration 10x q.msg", "--duration"},
      {"--stages 1s:0 q.msg", "every stage has a rate of 0"},
      {"--stages 1s:5,2q:7 q.msg", "stage 2"},
      {"--think-ms 300-100 q.msg", "--think-ms"},
      {"--rate 5 --duration 1s --think-ms 10 q.msg", "think time"},
      {"--rate 5 --duration 1s --rampup 1,1,3,100 q.msg", "--rampup"},
      {"--data-order sideways q.msg", "--data-order"},
      {"--load-profile p.load --duration 1s q.msg", "not both"},
  };
  for (const auto& c : cases) {
    const ParsedOptions parsed = Parse(c.args);
    EXPECT_FALSE(parsed.options) << c.args;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << c.args << ": " << parsed.error;
  }
}

class RunnerLoadModels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string file = (dir_ / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::filesystem::path dir_;
};

TEST_F(RunnerLoadModels, AnOpenModelRunReportsBothLatenciesAndTheDropped) {
  DemoServer demo({"--delay-ms", "30"});
  ASSERT_TRUE(demo.running());
  const std::string queue = write("q.msg", "RATE|CARRIER|ACME|\r\n");
  // Two connections at about 30 answers a second each cannot carry 200 a second.
  const test::RunnerOutcome o =
      RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                " --users 2 --rate 200 --duration 1s --max-errors 100 " + queue);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("Process completed."), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  intended p99          "), std::string::npos) << o.out;
  const std::size_t dropped = o.out.find("  dropped               ");
  ASSERT_NE(dropped, std::string::npos) << o.out;
  EXPECT_NE(o.out.substr(dropped + 24, 2), "0 ") << o.out;

  // The dropped count as failed: without --max-errors the run fails.
  const test::RunnerOutcome strict =
      RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                " --users 2 --rate 200 --duration 1s " + queue);
  EXPECT_EQ(strict.status, 1) << strict.out;
}

// The open model's figures reach the summary JSON, the report and the thresholds; a threshold
// on the latency from the intended start cannot be judged on a closed run, and says why.
TEST_F(RunnerLoadModels, TheFilesAndThresholdsHoldTheOpenModelsFigures) {
  DemoServer demo({"--delay-ms", "30"});
  ASSERT_TRUE(demo.running());
  const std::string target = "--host 127.0.0.1 --port " + std::to_string(demo.port()) + " ";
  const std::string queue = write("q.msg", "RATE|CARRIER|ACME|\r\n");
  const std::string json = (dir_ / "open.json").string(), html = (dir_ / "open.html").string();
  const test::RunnerOutcome o = RunRunner(
      target + "--users 2 --rate 200 --duration 1s --max-errors 100 --summary-json " + json +
      " --report " + html + " --threshold 'intended-p99<10s' --threshold 'dropped<=100%' " + queue);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("intended-p99<10s      held"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("dropped<=100%         held"), std::string::npos) << o.out;

  const std::string summary = test::ReadWholeFile(json);
  const std::string totals = summary.substr(summary.find("\"summary\":"));
  const std::size_t dropped = totals.find("\"dropped\":");
  ASSERT_NE(dropped, std::string::npos) << summary;
  EXPECT_GT(std::stol(totals.substr(dropped + 10)), 0) << totals;
  for (const char* part : {"\"model\":\"open\"", "\"rate\":200", "\"intended\":{\"min_us\":",
                           "\"intended_p99_us\":", "\"metric\":\"intended-p99\""}) {
    EXPECT_NE(summary.find(part), std::string::npos) << part << "\n" << summary;
  }
  EXPECT_EQ(summary.find("\"intended\":{\"min_us\":null"), std::string::npos) << summary;
  const std::string report = test::ReadWholeFile(html);
  for (const char* part : {">Dropped</th>", ">Intended p99 ms</th>", "intended p99"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part;
  }

  const std::string closedJson = (dir_ / "closed.json").string();
  const test::RunnerOutcome closed =
      RunRunner(target + "--users 1 --iterations 3 --summary-json " + closedJson +
                " --threshold 'intended-p99<10s' --threshold 'p99<10s' " + queue);
  EXPECT_EQ(closed.status, 1) << closed.out;
  EXPECT_NE(closed.out.find("intended-p99<10s      crossed   the run has no latency from the "
                            "intended start: it is a figure of the open model"),
            std::string::npos)
      << closed.out;
  EXPECT_NE(closed.out.find("p99<10s               held"), std::string::npos) << closed.out;
  const std::string closedSummary = test::ReadWholeFile(closedJson);
  EXPECT_EQ(closedSummary.find("\"dropped\""), std::string::npos) << closedSummary;
  EXPECT_NE(closedSummary.find("\"value\":null,\"message\":\"the run has no latency"),
            std::string::npos)
      << closedSummary;
}

TEST_F(RunnerLoadModels, DataRowsFillThePlaceholders) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::string target = "--host 127.0.0.1 --port " + std::to_string(demo.port()) + " ";
  const std::string queue = write("q.msg", "RATE|CONSIGNEE|${NAME}|ZIP|${ZIP}|\r\nVOID|T|1|\r\n");
  const std::string good = write("good.csv", "NAME,ZIP\r\nAcme,10115\r\n\"Smith, J\",20095\r\n");
  const std::string noZip = write("nozip.csv", "NAME\r\nAcme\r\n");
  const std::string bar = write("bar.csv", "NAME,ZIP\r\nAcme,1\r\nA|B,2\r\n");
  const struct {
    std::string args;
    int status;
    std::string says;  // on standard output or error
  } cases[] = {
      // Two users, one iteration: the two rows go one to each request that takes data.
      {"--users 2 --data " + good + " " + queue, 0, "answered 000          4"},
      {"--data " + noZip + " " + queue, 2, "request #1 uses ${ZIP}"},
      {"--data " + bar + " " + queue, 2, "line 3, column NAME"},
      {queue, 2, "request #1 uses ${NAME}, but the run has no data file"},
      {"--data " + (dir_ / "none.csv").string() + " " + queue, 2, "none.csv"},
      // Three iterations want three rows of the two: the run stops there, saying so.
      {"--iterations 3 --data " + good + " " + queue, 1, "ran out of rows after 2 rows"},
      {"--duration 30s --data " + good + " " + queue, 0, "ran out of rows after 2 rows"},
      {"--iterations 3 --data-wrap --data " + good + " " + queue, 0, "answered 000          6"},
  };
  for (const auto& c : cases) {
    const test::RunnerOutcome o = RunRunner(target + c.args);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.out;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << c.args << "\n" << o.out;
  }
}

TEST_F(RunnerLoadModels, TheProfileFileTheWindowSavesRunsTheSame) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::string queue = write("q.msg", "RATE|CONSIGNEE|${NAME}|\r\n");
  write("names.csv", "NAME\r\nAcme\r\nZenith\r\n");
  // The data file is named relative to the profile's folder, not the runner's.
  const std::string profile =
      write("q.load", "[Load]\nDuration=\nData=names.csv\nDataOrder=shared\nDataWrap=1\n");
  const test::RunnerOutcome o =
      RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                " --iterations 5 --load-profile " + profile + " " + queue);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("answered 000          5"), std::string::npos) << o.out;

  const std::string bad = write("bad.load", "[Load]\nDuration=soon\n");
  const test::RunnerOutcome refused = RunRunner("--load-profile " + bad + " " + queue);
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_NE(refused.out.find("bad.load"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("line 2"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace corvane
