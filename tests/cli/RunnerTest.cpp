#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "DemoServer.h"
#include "FullListener.h"
#include "RefusingPort.h"
#include "RunnerProcess.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "cli/HeadlessRunner.h"
#include "cli/RunnerOptions.h"

namespace corvane {
namespace {

using test::DemoServer;

TEST(RunnerOptions, ParsesAndRejects) {
  const auto ok = ParseRunnerOptions({"--host",
                                      "127.0.0.1",
                                      "--port",
                                      "1300",
                                      "--users",
                                      "5",
                                      "--iterations",
                                      "2",
                                      "--no-connect",
                                      "--rampup",
                                      "1,2,9,500",
                                      "--pause-ms",
                                      "0",
                                      "--max-errors",
                                      "2.5",
                                      "--connect-timeout-ms",
                                      "1500",
                                      "--timeout-ms",
                                      "250",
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
  EXPECT_EQ(ok.options->settings.connectTimeoutMs, 1500);
  EXPECT_EQ(ok.options->settings.exchangeTimeoutMs, 250);
  // Without the options, runs wait as long as it takes.
  EXPECT_EQ(ParseRunnerOptions({"q.msg"}).options->settings.exchangeTimeoutMs, 0);
  const auto reports =
      ParseRunnerOptions({"--threshold", "p95<20ms", "--report", "r.html", "--threshold",
                          "SHIP:errors<1%", "--summary-json", "s.json", "q.msg"});
  ASSERT_TRUE(reports.options) << reports.error;
  EXPECT_EQ(reports.options->reportPath, "r.html");
  EXPECT_EQ(reports.options->summaryJsonPath, "s.json");
  ASSERT_EQ(reports.options->thresholds.size(), 2u);
  EXPECT_EQ(reports.options->thresholds[1].type, "SHIP");

  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--port", "0", "q.msg"}, "--port: Please enter an integer between 1 and 65535."},
      {{"--timeout-ms", "-1", "q.msg"},
       "--timeout-ms: Please enter an integer between 0 and 86400000."},
      {{"--connect-timeout-ms", "q.msg"},
       "--connect-timeout-ms: Please enter an integer between 0 and 86400000."},
      {{"--port", "65536", "q.msg"}, "--port: Please enter an integer between 1 and 65535."},
      {{"--users", "x", "q.msg"}, "--users: Please enter an integer between 1 and 1000000."},
      {{"--rampup", "1,2,3", "q.msg"}, "--rampup needs four numbers: INITIAL,STEP,MAX,MS"},
      {{"--rampup", "1,2,3,50", "q.msg"},
       "--rampup: Please enter an integer between 100 and 1000000."},
      {{"--max-errors", "101", "q.msg"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--bogus", "q.msg"}, "unknown option --bogus"},
      {{}, "a request file is needed"},
      {{"a.msg", "b.msg"}, "only one request file can be sent"},
      {{"--threshold", "p95<20", "q.msg"},
       "--threshold \"p95<20\": p95 is a time: give it a unit (us, ms or s)"},
      {{"q.msg", "--threshold"}, "--threshold needs an expression, such as p95<20ms"},
      {{"q.msg", "--report"}, "--report needs a file"},
      {{"q.msg", "--summary-json"}, "--summary-json needs a file"},
  };
  for (const auto& c : bad) {
    const auto parsed = ParseRunnerOptions(c.args);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.error);
  }
}

using Outcome = test::RunnerOutcome;
using test::ExitWithin;
using test::HaveIpv6Loopback;
using test::RunRunner;
using test::WaitFor;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is in the same place for both families.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A loopback port that refuses every connection and that nobody else can take while the test
// runs: bound, never listening, kept open. On ::1 when the family is AF_INET6.
class RefusedPort {
 public:
  explicit RefusedPort(int family = AF_INET)
      : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (family == AF_INET6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      return;
    }
    const sockaddr_in address = Loopback(0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~RefusedPort() { ::close(fd_); }
  int port() const { return PortOf(fd_); }

 private:
  int fd_;
};

// A listener that accepts only when asked: every connection made to it so far is waiting in
// its queue, so after a client has ended, connections() says whether it ever connected.
class CountingListener {
 public:
  CountingListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    const sockaddr_in address = Loopback(0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
  }
  ~CountingListener() { ::close(fd_); }
  int port() const { return PortOf(fd_); }
  int connections() {
    accepted_ += test::AcceptWaiting(fd_);
    return accepted_;
  }

 private:
  int fd_;
  int accepted_ = 0;
};

// Gives the calling process an /etc/hosts of its own (in a child, before exec): a mount
// namespace, inside a user namespace when not privileged, where the file is bound over it.
// Nothing done here is seen outside the child.
bool SeeHostsFile(const std::string& hostsFile) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The mount below must not spread to the mounts this namespace was copied from.
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

// Whether a child can be given an /etc/hosts of its own here.
bool CanGiveAChildItsOwnHosts() {
  const pid_t pid = fork();
  if (pid == 0) _exit(SeeHostsFile("/etc/hosts") ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Starts the runner with its output in `outputFile`; with a `hostsFile`, the runner sees that
// file as /etc/hosts (it exits with 126 when the system does not allow it).
pid_t StartRunner(const std::vector<std::string>& args, const std::string& outputFile,
                  const std::string& hostsFile = "") {
  if (hostsFile.empty()) return test::StartRunnerProcess(args, outputFile);
  return test::StartRunnerProcess(args, outputFile, [&] { return SeeHostsFile(hostsFile); });
}

// Whether the runner process has a TCP connection to the loopback port that is still waiting
// for the server's handshake (SYN_SENT).
bool ConnectingTo(pid_t pid, int port) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  // Until the exec, the child holds copies of the test's own sockets.
  if (std::filesystem::read_symlink(folder + "/exe", ignored).filename() != "corvane-run") {
    return false;
  }
  std::set<std::string> sockets;
  for (const auto& fd : std::filesystem::directory_iterator(folder + "/fd", ignored)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), ignored).string();
    if (link.rfind("socket:[", 0) == 0) sockets.insert(link.substr(8, link.size() - 9));
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, skip, inode;
    fields >> slot >> local >> peer >> state;
    for (int i = 0; i < 5; ++i) fields >> skip;
    fields >> inode;
    if (peer == remote && state == "02" && sockets.count(inode)) return true;
  }
  return false;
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

// Each process of a run spread over several writes its rows under its own name.
TEST(RankedPath, PutsTheRankBeforeTheExtension) {
  const struct {
    std::string path;
    int rank;
    std::string expected;
  } cases[] = {
      {"run.csv", 0, "run.rank0.csv"},
      {"/tmp/out/run.jsonl", 12, "/tmp/out/run.rank12.jsonl"},
      {"run", 2, "run.rank2"},
      {"logs.d/run", 1, "logs.d/run.rank1"},  // a dot in a folder's name is no extension
      {"/tmp/.run", 3, "/tmp/.run.rank3"},    // nor one that begins the file's name
      {"a.b.csv", 1, "a.b.rank1.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(RankedPath(c.path, c.rank), c.expected) << c.path;
}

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

TEST_F(RunnerRun, ThresholdsAreJudgedAfterTheRunAndDecideTheExitStatus) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::string target = "--host 127.0.0.1 --port " + std::to_string(demo.port()) + " ";
  const struct {
    std::string args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"--users 2 --threshold 'p99.9<60s' --threshold errors==0 --threshold 'RATE:answered>=2' " +
           path("queue.msg"),
       0,
       {"  p99.9<60s             held      ", "  errors==0             held      0\n",
        "  RATE:answered>=2      held      2\n"}},
      {"--threshold 'max<1us' --threshold 'rps>0' " + path("queue.msg"),
       1,
       {"  max<1us               crossed   ", "  rps>0                 held      "}},
      {"--threshold 'LABEL:p95<1s' " + path("queue.msg"),
       1,
       {"  LABEL:p95<1s          crossed   no LABEL requests in the run\n"}},
      // --max-errors lets the unknown request pass; the threshold on failures does not.
      {"--max-errors 50 --threshold 'errors<=50%' " + path("unknown.msg"),
       0,
       {"  errors<=50%           held      50.00%\n"}},
      {"--max-errors 50 --threshold 'errors<1' " + path("unknown.msg"),
       1,
       {"  errors<1              crossed   1\n"}},
  };
  for (const auto& c : cases) {
    const Outcome o = RunRunner(target + c.args);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.out;
    // The summary keeps its lines; the thresholds follow the table of types.
    EXPECT_NE(o.out.find("Process completed."), std::string::npos) << o.out;
    EXPECT_LT(o.out.find("  type        "),
              o.out.find("  threshold             result    measured\n"))
        << o.out;
    for (const std::string& line : c.lines) {
      EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    }
  }

  // An expression that cannot be read ends the runner before it connects.
  CountingListener server;
  const Outcome bad = RunRunner("--host 127.0.0.1 --port " + std::to_string(server.port()) +
                                " --threshold 'p95<=fast' " + path("queue.msg"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out.rfind("corvane-run: --threshold \"p95<=fast\": bad number \"fast\"", 0), 0u)
      << bad.out;
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(RunnerRun, AReportThatCannotBeWrittenKeepsTheOldOneAndExitsWith4) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  std::ofstream(path("run.html"), std::ios::binary) << "old report";
  // The report (over 10 KB) does not fit under a limit of 4 KiB (eight of the shell's 512-byte
  // blocks); the JSON summary does.
  const Outcome o = RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                                  " --report " + path("run.html") + " --summary-json " +
                                  path("run.json") + " " + path("queue.msg"),
                              "ulimit -f 8; trap '' XFSZ; ");
  EXPECT_EQ(o.status, 4) << o.out;
  EXPECT_NE(o.out.find("corvane-run: Cannot write \"" + path("run.html") + "\": File too large."),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("answered 000          2"), std::string::npos) << o.out;
  std::ifstream old(path("run.html"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old report");
  std::ifstream json(path("run.json"), std::ios::binary);
  const std::string summary(std::istreambuf_iterator<char>(json), {});
  EXPECT_EQ(summary.rfind(
                "{\"tester\":\"Corvane Stress Tester\",\"settings\":{\"host\":\"127.0.0.1\"", 0),
            0u)
      << summary;
}

TEST_F(RunnerRun, UnreachableServer) {
  RefusedPort refused;
  const int port = refused.port();
  for (const std::string mode : {"", "--rampup 1,1,2,100 "}) {
    const Outcome o = RunRunner("--host 127.0.0.1 --port " + std::to_string(port) + " " + mode +
                                path("queue.msg"));
    EXPECT_EQ(o.status, 3) << o.out;
    EXPECT_NE(o.out.find("corvane-run: cannot reach 127.0.0.1:" + std::to_string(port) +
                         " (Connection refused)\n"),
              std::string::npos)
        << o.out;
  }
}

TEST_F(RunnerRun, AHostThatDoesNotResolveIsToldApartFromARefusal) {
  for (const std::string mode : {"", "--rampup 1,1,2,100 "}) {
    const Outcome o =
        RunRunner("--host no-such-host.invalid --port 1200 " + mode + path("queue.msg"));
    EXPECT_EQ(o.status, 3) << o.out;
    // The resolver's reason follows; its words depend on the system's resolver.
    const std::string said = "corvane-run: cannot resolve no-such-host.invalid: ";
    const auto at = o.out.find(said);
    ASSERT_NE(at, std::string::npos) << o.out;
    EXPECT_NE(o.out[at + said.size()], '\n') << o.out;
    EXPECT_EQ(o.out.find("cannot reach"), std::string::npos) << o.out;
  }
}

TEST_F(RunnerRun, AnIpv6ServerIsReachedAtItsAddress) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";
  DemoServer demo({"--address", "::1"});
  ASSERT_TRUE(demo.running());
  const Outcome o = RunRunner("--host ::1 --port " + std::to_string(demo.port()) + " --users 2 " +
                              path("queue.msg"));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("answered 000          4"), std::string::npos) << o.out;

  // Refused there, the address is written with its port as IPv6 addresses are.
  RefusedPort refused(AF_INET6);
  const std::string port = std::to_string(refused.port());
  const Outcome none = RunRunner("--host ::1 --port " + port + " " + path("queue.msg"));
  EXPECT_EQ(none.status, 3) << none.out;
  EXPECT_NE(none.out.find("corvane-run: cannot reach [::1]:" + port + " (Connection refused)\n"),
            std::string::npos)
      << none.out;
}

// A name with an IPv6 and an IPv4 address, as "localhost" has on many systems: the system puts
// ::1 first, so a server on 127.0.0.1 alone is reached only by trying the next address.
TEST_F(RunnerRun, ANameWithBothFamiliesReachesTheServerOnEither) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";
  if (!CanGiveAChildItsOwnHosts())
    GTEST_SKIP() << "this system gives a child no /etc/hosts of its own, and a name with both "
                    "families cannot be made for the runner";
  std::ofstream(path("hosts"), std::ios::trunc) << "127.0.0.1 both-families\n::1 both-families\n";
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    DemoServer demo({"--address", address});
    ASSERT_TRUE(demo.running());
    const pid_t pid = StartRunner(
        {"--host", "both-families", "--port", std::to_string(demo.port()), path("queue.msg")},
        path("out.txt"), path("hosts"));
    const std::optional<int> status = ExitWithin(pid, std::chrono::seconds(30));
    std::ifstream in(path("out.txt"), std::ios::binary);
    const std::string out(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("answered 000          2"), std::string::npos) << out;
  }
}

TEST_F(RunnerRun, ResultFilesThatCannotBeCreatedEndTheRunBeforeItConnects) {
  CountingListener server;
  const std::string target = "--host 127.0.0.1 --port " + std::to_string(server.port()) + " ";
  const std::string missing = path("missing") + "/run.csv";
  for (const std::string option : {"--log ", "--jsonl ", "--report ", "--summary-json "}) {
    const Outcome o = RunRunner(target + option + missing + " " + path("queue.msg"));
    EXPECT_EQ(o.status, 2) << o.out;
    EXPECT_NE(o.out.find("Cannot create \"" + missing + "\": No such file or directory."),
              std::string::npos)
        << o.out;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(RunnerRun, ResultFilesThatCannotBeWrittenKeepTheOldOnesAndExitWith4) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  std::ofstream(path("run.csv"), std::ios::binary) << "old log\r\n";
  std::ofstream(path("run.jsonl"), std::ios::binary) << "{\"old\":1}\n";
  // Files of the runner may not grow beyond 8 KiB: the log (about 5 KB) fits, the JSON Lines
  // file (about 30 KB) does not.
  const Outcome o =
      RunRunner("--host 127.0.0.1 --port " + std::to_string(demo.port()) +
                    " --users 3 --iterations 20 --pause-ms 0 --log " + path("run.csv") +
                    " --jsonl " + path("run.jsonl") + " " + path("queue.msg"),
                "ulimit -f 16; trap '' XFSZ; ");
  EXPECT_EQ(o.status, 4) << o.out;
  EXPECT_NE(o.out.find("corvane-run: Cannot write \"" + path("run.jsonl") + "\": File too large."),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("answered 000          120"), std::string::npos) << o.out;
  auto read = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(path("run.csv")), "old log\r\n");
  EXPECT_EQ(read(path("run.jsonl")), "{\"old\":1}\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"queue.msg", "unknown.msg", "run.csv", "run.jsonl"}));
}

TEST_F(RunnerRun, CtrlCEndsTheRunWhileUsersConnectOrWaitForAnAnswer) {
  // Without the interrupt, both runs would wait for minutes.
  test::FullListener full;
  std::atomic<int> waiting{0};
  test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
  for (const bool connecting : {true, false}) {
    const int port = connecting ? full.port() : silent.port();
    const pid_t pid = StartRunner(
        {"--host", "127.0.0.1", "--port", std::to_string(port), "--users", "2", path("queue.msg")},
        path("out.txt"));
    // Interrupted where it is stuck: in a connect the listener never completes, or with both
    // users waiting for an answer that never comes.
    EXPECT_TRUE(WaitFor([&] { return connecting ? ConnectingTo(pid, port) : waiting == 2; }))
        << "port " << port;
    kill(pid, SIGINT);
    // Prompt, where it would otherwise take minutes; the bound is generous for a loaded machine.
    EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(10)), 1) << "port " << port;
  }
}

TEST_F(RunnerRun, CtrlCEndsTheReadingOfARequestFileThatNeverEnds) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);  // the writer outlives the reader
  const std::string fifo = path("endless.msg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RefusedPort refused;
  const pid_t pid = StartRunner(
      {"--host", "127.0.0.1", "--port", std::to_string(refused.port()), fifo}, path("out.txt"));
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    int fd = -1;
    while (fd < 0 && !done) {  // ENXIO until the runner has opened the FIFO
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string line = "RATE|CARRIER|ACME|\r\n";
    while (!done) {
      if (::write(fd, line.data(), line.size()) == ssize_t(line.size())) ++written;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) ::close(fd);
  });
  EXPECT_TRUE(WaitFor([&] { return written >= 5; }));  // the runner is reading
  kill(pid, SIGINT);
  // The file never ends: only the interrupt ends the reading (the bound is generous).
  const std::optional<int> status = ExitWithin(pid, std::chrono::seconds(10));
  done = true;
  writer.join();
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(status, 1);
  std::ifstream out(path("out.txt"));
  const std::string output(std::istreambuf_iterator<char>(out), {});
  EXPECT_EQ(output, "corvane-run: Loading \"" + fifo + "\" was stopped.\n");
}

TEST_F(RunnerRun, TroublesAreToldOncePerRunWithTheirCount) {
  // Every connection is hung up on after its first request.
  test::ScriptedServer rude([](int fd) {
    std::string body;
    test::ScriptedServer::readFrame(fd, 4, body);
    test::ScriptedServer::writeAll(fd, "0002OK");
    test::ScriptedServer::readFrame(fd, 8, body);
    ::shutdown(fd, SHUT_RDWR);
  });
  const Outcome o = RunRunner("--host 127.0.0.1 --port " + std::to_string(rude.port()) +
                              " --users 3 " + path("queue.msg"));
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find("the server closed or reset 3 connections during the run"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("closed or reset"), o.out.rfind("closed or reset")) << o.out;
  EXPECT_NE(o.out.find("6 of 6 requests were left unanswered"), std::string::npos) << o.out;

  // A silent server and a time limit: the exchanges end with their own code.
  std::atomic<int> waiting{0};
  test::ScriptedServer silent(test::ScriptedServer::AnswerNothing(waiting));
  const Outcome timed = RunRunner("--host 127.0.0.1 --port " + std::to_string(silent.port()) +
                                  " --users 2 --timeout-ms 200 " + path("queue.msg"));
  EXPECT_EQ(timed.status, 1) << timed.out;
  EXPECT_NE(timed.out.find("2 exchanges got no answer within 200 ms (error code TMO)"),
            std::string::npos)
      << timed.out;
  EXPECT_NE(timed.out.find("error TMO             2"), std::string::npos) << timed.out;
}

TEST_F(RunnerRun, ARequestTooLongToSendIsRefusedBeforeTheRun) {
  {
    std::ofstream file(path("long.msg"), std::ios::binary);
    // 99,999,999 bytes of message: with its closing "|" one byte more than eight digits hold.
    file << "RATE|A|\r\n"
         << "RATE|" << std::string(99'999'994, 'A') << "\r\n";
  }
  test::ScriptedServer server([](int) {});
  const Outcome o = RunRunner("--host 127.0.0.1 --port " + std::to_string(server.port()) + " " +
                              path("long.msg"));
  EXPECT_EQ(o.status, 2) << o.out.substr(0, 300);
  EXPECT_NE(o.out.find("Request #2 cannot be sent"), std::string::npos) << o.out.substr(0, 300);
  EXPECT_EQ(server.acceptedConnections(), 0);
}

}  // namespace
}  // namespace corvane
