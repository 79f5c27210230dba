#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <fcntl.h>

#include "DemoServer.h"
#include "FullListener.h"
#include "ScriptedServer.h"
#include "cli/RunnerOptions.h"

namespace corvane {
namespace {

using test::DemoServer;

TEST(RunnerOptions, ParsesAndRejects) {
  const auto ok = ParseRunnerOptions({"--host", "127.0.0.1", "--port", "1300", "--users", "5",
                                      "--iterations", "2", "--no-connect", "--rampup",
                                      "1,2,9,500", "--pause-ms", "0", "--max-errors", "2.5",
                                      "q.msg"});
  ASSERT_TRUE(ok.options) << ok.error;
  EXPECT_EQ(ok.options->settings.port, 1300);
  EXPECT_EQ(ok.options->settings.userCount, 5);
  EXPECT_FALSE(ok.options->settings.prefixConnect);
  EXPECT_TRUE(ok.options->settings.suffixDisconnect);
  EXPECT_TRUE(ok.options->rampup.rampupEnabled);
  EXPECT_EQ(ok.options->rampup.maximumUsers, 9);
  EXPECT_EQ(ok.options->pauseMs, 0);
  EXPECT_DOUBLE_EQ(ok.options->maxErrorsPercent, 2.5);

  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--port", "0", "q.msg"}, "--port: Please enter an integer between 1 and 65535."},
      {{"--port", "65536", "q.msg"}, "--port: Please enter an integer between 1 and 65535."},
      {{"--users", "x", "q.msg"}, "--users: Please enter an integer between 1 and 10000."},
      {{"--rampup", "1,2,3", "q.msg"}, "--rampup needs four numbers: INITIAL,STEP,MAX,MS"},
      {{"--rampup", "1,2,3,50", "q.msg"}, "--rampup: Please enter an integer between 100 and 1000000."},
      {{"--max-errors", "101", "q.msg"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--bogus", "q.msg"}, "unknown option --bogus"},
      {{}, "a request file is needed"},
      {{"a.msg", "b.msg"}, "only one request file can be sent"},
  };
  for (const auto& c : bad) {
    const auto parsed = ParseRunnerOptions(c.args);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.error);
  }
}

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the headless runner with the arguments and returns its exit status and output.
Outcome RunRunner(const std::string& args) {
  const std::string command =
      std::string(CORVANE_BIN_DIR) + "/corvane-run --no-progress " + args + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class RunnerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("corvane-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(path("queue.msg"), std::ios::binary)
        << "RATE|CARRIER|ACME|SERVICE|GND|\r\nSHIP|CARRIER|ACME|\r\nskipped line\r\n";
    std::ofstream(path("unknown.msg"), std::ios::binary) << "NOPE|A|1|\r\nRATE|A|1|\r\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(RunnerRun, CompletesAndWritesBothLogs) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const Outcome o = RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                              " --users 3 --iterations 2 --log " + path("run.csv") + " --jsonl " +
                              path("run.jsonl") + " " + path("queue.msg"));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("Process completed."), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\t Time Taken- "), std::string::npos);
  EXPECT_NE(o.out.find("requests              12"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("answered 000          12"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("p99"), std::string::npos);

  std::ifstream csv(path("run.csv"), std::ios::binary);
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header, "Status,User,Iteration,Message,Time,Error,Response,Sequence,Relative\r");
  int lines = 0;
  for (std::string line; std::getline(csv, line);) ++lines;
  EXPECT_EQ(lines, 12);

  // Rows come in the order they were answered: their sequence numbers run 1, 2, 3, ...
  std::ifstream jsonl(path("run.jsonl"));
  std::string first;
  int sequence = 0;
  for (std::string line; std::getline(jsonl, line);) {
    EXPECT_NE(line.find(",\"sequence\":" + std::to_string(++sequence) + ","), std::string::npos)
        << line;
    if (line.rfind("{\"user\":1,\"iteration\":1,\"message\":\"1\",", 0) == 0) first = line;
  }
  EXPECT_EQ(sequence, 12);
  EXPECT_EQ(first.rfind("{\"user\":1,\"iteration\":1,\"message\":\"1\",\"status\":2,", 0), 0u)
      << first;
  EXPECT_NE(first.find("\"error_code\":\"000\""), std::string::npos);
}

TEST_F(RunnerRun, ExitStatusFollowsTheShareOfFailedRequests) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::string target = "--host 127.0.0.1 --port " + std::to_string(demo.port()) + " ";
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {target + path("unknown.msg"), 1},
      {target + "--max-errors 50 " + path("unknown.msg"), 0},
      {target + "--max-errors 49.9 " + path("unknown.msg"), 1},
      {target + "--rampup 1,1,3,100 " + path("queue.msg"), 0},
      {"--users 0 " + path("queue.msg"), 2},
      {target + path("missing.msg"), 2},
  };
  for (const auto& c : cases) {
    const Outcome o = RunRunner(c.args);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.out;
  }
}

TEST_F(RunnerRun, UnreachableServer) {
  int port = 0;
  { test::ScriptedServer gone([](int) {}); port = gone.port(); }
  for (const std::string mode : {"", "--rampup 1,1,2,100 "}) {
    const Outcome o =
        RunRunner("--host 127.0.0.1 --port " + std::to_string(port) + " " + mode + path("queue.msg"));
    EXPECT_EQ(o.status, 3) << o.out;
    EXPECT_NE(o.out.find("cannot reach the server at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << o.out;
  }
}

TEST_F(RunnerRun, CtrlCEndsTheRunWhileUsersConnectOrWaitForAnAnswer) {
  // Without the interrupt, both runs would wait for minutes.
  test::FullListener full;
  std::atomic<int> waiting{0};
  test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
  for (const int port : {full.port(), silent.port()}) {
    const std::string portText = std::to_string(port);
    const std::string file = path("queue.msg");
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(CORVANE_BIN_DIR "/corvane-run", "corvane-run", "--no-progress", "--host", "127.0.0.1",
            "--port", portText.c_str(), "--users", "2", file.c_str(), nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {  // up to a second
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "port " << port;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "port " << port;
  }
}

}  // namespace
}  // namespace corvane
