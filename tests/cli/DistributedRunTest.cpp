// One run spread over three processes by mpirun, on loopback against the demo server: the
// whole run's totals and each process's files, percentiles taken over every process's answers,
// a process that cannot connect or cannot begin, the refusals, and Ctrl-C on mpirun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoServer.h"
#include "RefusingPort.h"
#include "RunnerProcess.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::ReadWholeFile;
using test::RefusingPort;

const std::string kRunner = std::string(CORVANE_BIN_DIR) + "/corvane-run --no-progress";

// mpirun as the tests start it: this machine may have fewer cores than processes. As root it
// must be told that this is meant.
std::string Mpirun() {
  if (geteuid() == 0) {
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  }
  return std::string(CORVANE_MPIEXEC) + " --oversubscribe";
}

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome Shell(const std::string& command) {
  Outcome outcome;
  FILE* stream = popen((command + " 2>&1").c_str(), "r");
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), stream)) > 0)
    outcome.out.append(buffer.data(), n);
  const int status = pclose(stream);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Why mpirun cannot start processes here, or "" when it can.
std::string WhyNoMpi() {
  static const std::string why = [] {
    const Outcome probe = Shell("timeout 60 " + Mpirun() + " -np 2 true");
    return probe.status == 0 ? std::string() : "mpirun cannot start processes here: " + probe.out;
  }();
  return why;
}

// A number in the JSON text after `"key":`, at or after `from`.
long long JsonNumber(const std::string& json, const std::string& key, std::size_t from = 0) {
  const std::size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 3));
}

// Starts `mpirun MPIRUN_ARGS` with its output in `output` and returns at once.
pid_t StartMpirun(const std::string& mpirunArgs, const std::string& output) {
  const std::string command = "exec " + Mpirun() + " " + mpirunArgs + " > " + output + " 2>&1";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Whether the first process's progress line has shown answers.
bool Answering(const std::string& output) {
  static const std::regex answering(R"(\] [1-9][0-9]* answered)");
  return std::regex_search(ReadWholeFile(output), answering);
}

// The corvane-run processes that mpirun started, in the order of their process ids.
std::vector<pid_t> RunnersOf(pid_t mpirun) {
  std::vector<pid_t> runners;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(corvane-run)") == std::string::npos) continue;
    // "PID (NAME) STATE PPID ..."
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == mpirun) runners.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  std::sort(runners.begin(), runners.end());
  return runners;
}

class DistributedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoMpi(); !why.empty()) GTEST_SKIP() << why;
    folder_ = std::filesystem::temp_directory_path() /
              ("corvane-distributed-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::ofstream(path("q.msg")) << "RATE|Carrier|UPS|Weight|2|\nVOID|Tracking|1Z|\n";
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(DistributedRun, TotalsAreThoseOfEveryUserAndEachProcessWritesItsOwnRows) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  // 7 users over 3 processes: 3, 2 and 2, numbered on from one process to the next.
  const Outcome run =
      Shell("timeout 120 " + Mpirun() + " -np 3 " + kRunner + " --port " +
            std::to_string(server.port()) + " --users 7 --iterations 20 --log " + path("run.csv") +
            " --summary-json " + path("s.json") + " " + path("q.msg"));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Process completed."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Spread over 3 processes"), std::string::npos) << run.out;
  // The first process alone prints the summary.
  EXPECT_EQ(run.out.find("Process completed."), run.out.rfind("Process completed.")) << run.out;

  const std::string json = ReadWholeFile(path("s.json"));
  const std::size_t summary = json.find("\"summary\":");
  ASSERT_NE(summary, std::string::npos) << json;
  EXPECT_EQ(JsonNumber(json, "users"), 7);
  EXPECT_EQ(JsonNumber(json, "processes"), 3);
  EXPECT_EQ(JsonNumber(json, "requests", summary), 7 * 20 * 2);
  EXPECT_EQ(JsonNumber(json, "answered", summary), 7 * 20 * 2);
  EXPECT_EQ(JsonNumber(json, "ok", summary), 7 * 20 * 2);
  // Every answer is in one second of the merged series.
  long long perSecond = 0;
  for (std::size_t at = json.find("\"per_second\":");
       (at = json.find("\"second\":", at + 1)) != std::string::npos;) {
    perSecond += JsonNumber(json, "requests", at);
  }
  EXPECT_EQ(perSecond, 7 * 20 * 2);
  EXPECT_EQ(JsonNumber(json, "unplaced_answers"), 0);

  // run.rank0.csv, run.rank1.csv, run.rank2.csv: each process's users, no user twice.
  std::set<int> users;
  const int expectedUsers[] = {3, 2, 2};
  for (int rank = 0; rank < 3; ++rank) {
    std::ifstream log(path("run.rank" + std::to_string(rank) + ".csv"));
    ASSERT_TRUE(log) << "no log of rank " << rank;
    std::string line;
    std::getline(log, line);  // the header
    std::set<int> own;
    int rows = 0;
    while (std::getline(log, line)) {
      ++rows;
      own.insert(std::stoi(line.substr(line.find(',') + 1)));
    }
    EXPECT_EQ(rows, expectedUsers[rank] * 20 * 2) << "rank " << rank;
    EXPECT_EQ(static_cast<int>(own.size()), expectedUsers[rank]) << "rank " << rank;
    for (int user : own) EXPECT_TRUE(users.insert(user).second) << "user " << user << " twice";
  }
  EXPECT_EQ(users, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(std::filesystem::exists(path("run.csv")));
}

TEST_F(DistributedRun, PercentilesAreTakenOverTheAnswersOfEveryProcess) {
  // Two processes' servers answer at once, the third's after 50 ms, each process with as many
  // answers: a third of all answers are slow. Percentiles of the whole put p50 among the fast
  // and p90 among the slow; any figure of one process, or a mean of theirs, would not.
  DemoServer fast, slow({"--delay-ms", "50"});
  ASSERT_TRUE(fast.running() && slow.running());
  auto part = [&](int np, const DemoServer& server) {
    return "-np " + std::to_string(np) + " " + kRunner + " --port " +
           std::to_string(server.port()) +
           " --users 3 --iterations 10 --pause-ms 0 --summary-json " + path("s.json") + " " +
           path("q.msg");
  };
  const Outcome run =
      Shell("timeout 120 " + Mpirun() + " " + part(2, fast) + " : " + part(1, slow));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string json = ReadWholeFile(path("s.json"));
  const std::size_t summary = json.find("\"summary\":");
  ASSERT_NE(summary, std::string::npos) << json;
  EXPECT_EQ(JsonNumber(json, "answered", summary), 3 * 10 * 2);
  EXPECT_LT(JsonNumber(json, "min_us", summary), 20'000);
  EXPECT_LT(JsonNumber(json, "p50_us", summary), 20'000);
  EXPECT_GE(JsonNumber(json, "p90_us", summary), 50'000);
  EXPECT_GE(JsonNumber(json, "max_us", summary), 50'000);
  // Each type's row is merged the same way: one user of three is slow for each type.
  const std::size_t rate = json.find("\"type\":\"RATE\"");
  ASSERT_NE(rate, std::string::npos);
  EXPECT_EQ(JsonNumber(json, "answered", rate), 3 * 10);
  EXPECT_LT(JsonNumber(json, "p50_us", rate), 20'000);
  EXPECT_GE(JsonNumber(json, "p90_us", rate), 50'000);
}

TEST_F(DistributedRun, TheArrivalRateIsTheWholeRunsAndEachArrivalIsSentOnce) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  // 200 a second for 2 s: 400 arrivals in all, dealt out over the three processes.
  const Outcome run = Shell(
      "timeout 120 " + Mpirun() + " -np 3 " + kRunner + " --port " + std::to_string(server.port()) +
      " --users 6 --rate 200 --duration 2s --jsonl " + path("run.jsonl") + " " + path("q.msg"));
  ASSERT_EQ(run.status, 0) << run.out;
  std::smatch requests, dropped;
  ASSERT_TRUE(std::regex_search(run.out, requests, std::regex(R"(\n  requests +([0-9]+))")))
      << run.out;
  ASSERT_TRUE(std::regex_search(run.out, dropped, std::regex(R"(\n  dropped +([0-9]+))")))
      << run.out;
  EXPECT_EQ(std::stoi(requests[1]) + std::stoi(dropped[1]), 400) << run.out;
  // Each process sent about a third of them.
  long rows = 0;
  for (int rank = 0; rank < 3; ++rank) {
    std::ifstream lines(path("run.rank" + std::to_string(rank) + ".jsonl"));
    long own = 0;
    for (std::string line; std::getline(lines, line);) ++own;
    EXPECT_GE(own, 400 / 3 - 2) << "rank " << rank;
    rows += own;
  }
  EXPECT_EQ(rows, std::stoi(requests[1]));
}

TEST_F(DistributedRun, AProcessThatCannotBeginEndsTheRunWithItsReason) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  RefusingPort refusing;
  const std::string good = kRunner + " --port " + std::to_string(server.port()) +
                           " --users 4 --duration 30s " + path("q.msg");
  const struct {
    std::string third;  // what the third process is started with
    int status;
    std::string says;
  } cases[] = {
      {kRunner + " --port " + std::to_string(refusing.port()) + " --users 4 --duration 30s " +
           path("q.msg"),
       3, "corvane-run: rank 2: cannot reach"},
      {kRunner + " --port " + std::to_string(server.port()) + " --users 4 --duration 30s " +
           path("missing.msg"),
       2, "corvane-run: rank 2: Cannot open"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = Shell("timeout 120 " + Mpirun() + " -np 2 " + good + " : -np 1 " + c.third);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    // The others were stopped before they began: no run of 30 s, and no summary.
    EXPECT_LT(took, std::chrono::seconds(25)) << run.out;
    EXPECT_EQ(run.out.find("Process completed."), std::string::npos) << run.out;
  }
}

TEST_F(DistributedRun, RefusesWhatCannotBeSpread) {
  const struct {
    std::string options;
    std::string says;
  } cases[] = {
      {"--users 2", "--users 2 is fewer than the 3 processes"},
      {"--users 9 --rampup 3,3,9,100", "a rampup run cannot be spread over 3 processes"},
  };
  for (const auto& c : cases) {
    const Outcome run = Shell("timeout 120 " + Mpirun() + " -np 3 " + kRunner + " --port 1 " +
                              c.options + " " + path("q.msg"));
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    // Said once, by the first process.
    EXPECT_EQ(run.out.find(c.says), run.out.rfind(c.says)) << run.out;
  }
}

TEST_F(DistributedRun, CtrlCOnMpirunStopsEveryProcessAndTheFirstReportsWhatWasDone) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  const std::string output = path("out.txt");
  // With its progress line, so that the test sees the answers come.
  const pid_t pid =
      StartMpirun("-np 3 " + std::string(CORVANE_BIN_DIR) + "/corvane-run --port " +
                      std::to_string(server.port()) + " --users 6 --duration 60s --summary-json " +
                      path("s.json") + " " + path("q.msg"),
                  output);
  ASSERT_GT(pid, 0);
  // Once answers come, Ctrl-C reaches mpirun.
  ASSERT_TRUE(test::WaitFor([&] { return Answering(output); }, std::chrono::seconds(60)))
      << ReadWholeFile(output);
  kill(pid, SIGINT);
  const std::optional<int> status = test::ExitWithin(pid, std::chrono::seconds(30));
  const std::string out = ReadWholeFile(output);
  ASSERT_TRUE(status.has_value()) << out;
  EXPECT_EQ(*status, 1) << out;
  EXPECT_NE(out.find("Process aborted."), std::string::npos) << out;
  const std::string json = ReadWholeFile(path("s.json"));
  EXPECT_NE(json.find("\"outcome\":\"Aborted\""), std::string::npos) << json;
  const std::size_t summary = json.find("\"summary\":");
  ASSERT_NE(summary, std::string::npos) << json;
  EXPECT_GT(JsonNumber(json, "answered", summary), 0);
  EXPECT_EQ(JsonNumber(json, "users"), 6);
}

TEST_F(DistributedRun, AProcessThatFallsSilentIsReportedLostAndTheRunEnds) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  const std::string output = path("out.txt");
  const pid_t pid =
      StartMpirun("-np 3 " + std::string(CORVANE_BIN_DIR) + "/corvane-run --port " +
                      std::to_string(server.port()) + " --users 6 --duration 60s " + path("q.msg"),
                  output);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::WaitFor([&] { return Answering(output) && RunnersOf(pid).size() == 3; },
                            std::chrono::seconds(60)))
      << ReadWholeFile(output);
  // The last process started stops answering anything, as a hung or cut-off host would.
  const pid_t silent = RunnersOf(pid).back();
  kill(silent, SIGSTOP);
  const std::optional<int> status = test::ExitWithin(pid, std::chrono::seconds(45));
  kill(silent, SIGKILL);
  const std::string out = ReadWholeFile(output);
  ASSERT_TRUE(status.has_value()) << out;
  EXPECT_NE(*status, 0) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("corvane-run: rank [12]: lost: nothing was heard from it for [0-9]+ s")))
      << out;
  EXPECT_NE(out.find("Process aborted."), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
