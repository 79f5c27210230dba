// The runner against servers, outputs and options that misbehave on purpose: nothing that
// failed may be reported as a success, every signal is heard, and no input is taken without a
// bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DemoServer.h"
#include "RunnerProcess.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "cli/HeadlessRunner.h"
#include "cli/RunnerOptions.h"
#include "cli/TerminalText.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::ExitWithin;
using test::ReadWholeFile;
using test::RunnerOutcome;
using test::RunRunner;
using test::ScriptedServer;
using test::StartRunnerProcess;
using test::WaitFor;
using namespace std::chrono_literals;

// A server that answers every CONNECT (after `connectDelay`), request and DISCONNECT as the
// protocol wants, with `code` as every request's error code.
ScriptedServer::Script Answering(std::chrono::milliseconds connectDelay = 0ms,
                                 std::string code = "000") {
  return [connectDelay, code](int fd) {
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      if (body == "CONNECT|") {
        std::this_thread::sleep_for(connectDelay);
        ScriptedServer::writeAll(fd, "0002OK");
      } else if (body == "DISCONNECT|") {
        ScriptedServer::writeAll(fd, "0002OK");
      } else {
        ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("ERRCODE|" + code + "|"));
      }
    }
  };
}

const QJsonObject JsonFile(const std::string& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path))).object();
}

std::vector<QJsonObject> JsonLines(const std::string& path) {
  std::vector<QJsonObject> rows;
  std::istringstream lines(ReadWholeFile(path));
  for (std::string line; std::getline(lines, line);) {
    rows.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  }
  return rows;
}

class RunnerFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("corvane-failures-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(path("queue.msg"), std::ios::binary)
        << "RATE|CARRIER|ACME|\r\nSHIP|CARRIER|ACME|\r\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string target(int port) const {
    return "--host 127.0.0.1 --port " + std::to_string(port) + " ";
  }
  // The names in the test's folder: what a run left behind.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  std::filesystem::path dir_;
};

TEST_F(RunnerFailures, RampupUsersThatCannotConnectAreFailedRowsWithTheirReason) {
  // The server stops accepting connections once three users are in.
  std::atomic<int> accepted{0};
  ScriptedServer* self = nullptr;
  ScriptedServer server([&](int fd) {
    if (++accepted == 3) self->stopAccepting();
    Answering()(fd);
  });
  self = &server;
  const RunnerOutcome o = RunRunner(
      target(server.port()) + "--rampup 1,1,6,100 --iterations 2 --jsonl " + path("run.jsonl") +
      " --summary-json " + path("run.json") + " " + path("queue.msg"));
  EXPECT_EQ(o.status, 1) << o.out;
  const std::string reason =
      "could not connect: cannot reach 127.0.0.1:" + std::to_string(server.port()) +
      " (Connection refused)";
  EXPECT_NE(o.out.find("3 of 6 users were not started:\n  3: " + reason + "\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("  requests              24\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  failed                50.00%\n"), std::string::npos) << o.out;

  // Every request of the plan is a row; those of the users that never connected say why.
  const std::vector<QJsonObject> rows = JsonLines(path("run.jsonl"));
  ASSERT_EQ(rows.size(), 24u);
  int unsent = 0;
  for (const QJsonObject& row : rows) {
    if (row["user"].toInt() <= 3) continue;
    ++unsent;
    EXPECT_EQ(row["status"].toInt(), 3);
    EXPECT_EQ(row["response"].toString().toStdString(), "(" + reason + ")");
  }
  EXPECT_EQ(unsent, 12);

  const QJsonObject summary = JsonFile(path("run.json"));
  EXPECT_EQ(summary["summary"]["requests"].toInt(), 24);
  EXPECT_EQ(summary["summary"]["answered"].toInt(), 12);
  EXPECT_DOUBLE_EQ(summary["summary"]["failed_percent"].toDouble(), 50.0);
  EXPECT_FALSE(summary["run"]["passed"].toBool());
  EXPECT_EQ(summary["run"]["users_not_started"].toInt(), 3);
  EXPECT_EQ(summary["run"]["not_started_reasons"][0]["reason"].toString().toStdString(), reason);
}

// The system refuses threads beyond a limit: a control group of its own allows the runner 30
// tasks, fewer than its users.
TEST_F(RunnerFailures, UsersWhoseThreadIsRefusedAreFailedRowsWithTheReason) {
  const std::string group = "/sys/fs/cgroup/pids/corvane-test-" + std::to_string(getpid());
  if (::mkdir(group.c_str(), 0755) != 0) {
    GTEST_SKIP() << "this system lets the test make no control group of its own (" << group << ": "
                 << std::strerror(errno) << ")";
  }
  // Room for the runner's own thread and its run's control thread, none for the event loops
  // that would carry the users.
  std::ofstream(group + "/pids.max") << 2;
  DemoServer demo({"--delay-ms", "300"});
  ASSERT_TRUE(demo.running());
  const RunnerOutcome o = RunRunner(target(demo.port()) + "--users 60 --summary-json " +
                                        path("run.json") + " " + path("queue.msg"),
                                    "echo $$ > " + group + "/cgroup.procs && exec ");
  ::rmdir(group.c_str());
  EXPECT_EQ(o.status, 1) << o.out;
  const std::string reason = "the system refused a thread for this user: ";
  const auto said = o.out.find(" of 60 users were not started:\n");
  ASSERT_NE(said, std::string::npos) << o.out;
  EXPECT_NE(o.out.find(reason, said), std::string::npos) << o.out;
  const QJsonObject summary = JsonFile(path("run.json"));
  const int notStarted = summary["run"]["users_not_started"].toInt();
  EXPECT_GT(notStarted, 0);
  EXPECT_EQ(summary["summary"]["requests"].toInt(), 120);
  EXPECT_EQ(summary["summary"]["answered"].toInt(), 2 * (60 - notStarted));
  EXPECT_FALSE(summary["run"]["passed"].toBool());
}

TEST_F(RunnerFailures, UsersNeedADescriptorEachAndTheSoftLimitIsRaisedForThem) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const struct {
    const char* limits;  // set by the shell that starts the runner
    int users;
    int status;
    bool refused;
  } cases[] = {
      // A soft limit below the users is raised to the hard one, which has room for them all.
      {"ulimit -Sn 100 && ulimit -Hn 2000 && ", 600, 0, false},
      // A hard limit below them: said before anything connects, with how to raise it.
      {"ulimit -Sn 100 && ulimit -Hn 300 && ", 600, 1, true},
  };
  for (const auto& c : cases) {
    const RunnerOutcome o = RunRunner(
        target(demo.port()) + "--users " + std::to_string(c.users) + " " + path("queue.msg"),
        c.limits + std::string("exec "));
    EXPECT_EQ(o.status, c.status) << c.limits << "\n" << o.out;
    const auto said = o.out.find("600 users need about ");
    EXPECT_EQ(said != std::string::npos, c.refused) << o.out;
    if (!c.refused) {
      EXPECT_NE(o.out.find("answered              1200"), std::string::npos) << o.out;
      continue;
    }
    EXPECT_NE(o.out.find("may have only 300 open at once", said), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ulimit -n ", said), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Process"), std::string::npos) << o.out;  // no run was started
  }
}

TEST_F(RunnerFailures, AnOutputWhoseReaderGoesAwayIsAWriteErrorAndTheRestIsWritten) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  // Enough rows that the reader has gone before the runner has written them all.
  const std::string run = target(demo.port()) + "--users 2 --iterations 500 --pause-ms 0 " +
                          "--summary-json " + path("run.json") + " --report " + path("run.html") +
                          " ";
  ASSERT_EQ(::mkfifo(path("rows.fifo").c_str(), 0600), 0);
  const struct {
    std::string name, args, shell, pipe;
  } cases[] = {
      {"/dev/stdout", run + "--jsonl /dev/stdout " + path("queue.msg"), "",
       "| head -c 1 >/dev/null"},
      {path("rows.fifo"), run + "--jsonl " + path("rows.fifo") + " " + path("queue.msg"),
       "head -c 1 " + path("rows.fifo") + " >/dev/null & ", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("run.json"));
    std::filesystem::remove(path("run.html"));
    const RunnerOutcome o = RunRunner(c.args, c.shell, c.pipe);
    EXPECT_EQ(o.status, 4) << c.name << "\n" << o.out;
    EXPECT_NE(o.out.find("corvane-run: Cannot write \"" + c.name + "\": Broken pipe."),
              std::string::npos)
        << o.out;
    // The other outputs are there, and nothing is left beside them.
    EXPECT_EQ(JsonFile(path("run.json"))["summary"]["requests"].toInt(), 2000) << c.name;
    EXPECT_NE(ReadWholeFile(path("run.html")).find("</html>"), std::string::npos) << c.name;
    EXPECT_EQ(names(), (std::set<std::string>{"queue.msg", "rows.fifo", "run.json", "run.html"}));
  }
}

TEST_F(RunnerFailures, SignalsEndTheRunnerInEveryState) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  ASSERT_EQ(::mkfifo(path("rows.fifo").c_str(), 0600), 0);
  {
    // Distinct request types, enough that reading and planning them takes a while.
    std::ofstream many(path("many.msg"), std::ios::binary);
    for (int i = 0; i < 300'000; ++i) many << "T" << i << "|K|" << i << "|\r\n";
  }
  const std::vector<std::string> server = {"--host", "127.0.0.1", "--port",
                                           std::to_string(demo.port())};
  const std::string many = path("many.msg");
  const auto manyBytes = static_cast<long long>(std::filesystem::file_size(many));
  // The runner waits for something: every thread of it is asleep, and none in a call that moves
  // bytes (on a socket, a file or a pipe).
  const auto quiet = [](pid_t pid) {
    const std::vector<long> calls = test::ThreadCalls(pid);
    return !calls.empty() && std::none_of(calls.begin(), calls.end(), [](long call) {
      // An event loop asleep in epoll waits for its users' sockets.
      return call < 0 || call == SYS_read || call == SYS_write || call == SYS_recvfrom ||
             call == SYS_recvmsg || call == SYS_sendto || call == SYS_sendmsg ||
             call == SYS_connect || call == SYS_epoll_wait || call == SYS_epoll_pwait ||
             call == SYS_epoll_pwait2;
    });
  };
  const struct {
    const char* state;
    std::vector<std::string> args;
    bool stalledReader;  // a reader opens the FIFO and never reads
    // The runner is in the state: given the runner and the FIFO's reader (-1 when none).
    std::function<bool(pid_t, int)> reached;
    int status;
  } cases[] = {
      // Nothing has opened the FIFO: the runner waits to open it, sleeping between its tries.
      {"waiting for a reader",
       {"--jsonl", path("rows.fifo"), path("queue.msg")},
       false,
       [](pid_t pid, int) {
         const std::vector<long> calls = test::ThreadCalls(pid);
         return test::RunsRunner(pid) && std::any_of(calls.begin(), calls.end(), [](long call) {
                  return call == SYS_nanosleep || call == SYS_clock_nanosleep;
                });
       },
       1},
      // The reader reads nothing: the pipe and the queue of rows fill, and users wait. Rows have
      // reached the pipe and the runner is quiet: its users wait for room in the queue.
      {"held back by a stalled reader",
       {"--users", "4", "--iterations", "10000", "--pause-ms", "0", "--jsonl", path("rows.fifo"),
        "--summary-json", path("run.json"), path("queue.msg")},
       true,
       [&quiet](pid_t pid, int reader) {
         int unread = 0;
         return test::RunsRunner(pid) && ::ioctl(reader, FIONREAD, &unread) == 0 && unread > 0 &&
                quiet(pid);
       },
       4},
      // The runner has the request file open (or has read it already).
      {"reading a large request file",
       {many},
       false,
       [&](pid_t pid, int) {
         return test::RunsRunner(pid) &&
                (test::HasOpen(pid, many) || test::BytesRead(pid) >= manyBytes);
       },
       1},
      // The request file has been read whole and closed.
      {"planning or running a large request file",
       {"--pause-ms", "0", many},
       false,
       [&](pid_t pid, int) {
         return test::RunsRunner(pid) && test::BytesRead(pid) >= manyBytes &&
                !test::HasOpen(pid, many);
       },
       1},
  };
  for (const auto& c : cases) {
    for (const int signal : {SIGINT, SIGTERM}) {
      std::vector<std::string> args = server;
      args.insert(args.end(), c.args.begin(), c.args.end());
      const pid_t pid = StartRunnerProcess(args, path("out.txt"));
      int reader = -1;
      if (c.stalledReader) {
        EXPECT_TRUE(WaitFor([&] {
          reader = ::open(path("rows.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          return reader >= 0;
        }));
      }
      EXPECT_TRUE(WaitFor([&] { return c.reached(pid, reader); })) << c.state;
      kill(pid, signal);
      // A hang shows as no status at all; the bound is generous for a loaded machine.
      const std::optional<int> status = ExitWithin(pid, 5s);
      if (reader >= 0) ::close(reader);
      const std::string out = ReadWholeFile(path("out.txt"));
      EXPECT_EQ(status, c.status) << c.state << " " << signal << "\n" << out;
      if (c.stalledReader) {
        // What was done is written as after an abort; the summary says who held the run back.
        EXPECT_NE(out.find("Process aborted."), std::string::npos) << out;
        EXPECT_NE(out.find("The result files held the users back for "), std::string::npos) << out;
        EXPECT_NE(out.find("nothing read it any more when the run was stopped"), std::string::npos)
            << out;
        EXPECT_EQ(JsonFile(path("run.json"))["run"]["outcome"].toString(), "Aborted");
      }
    }
  }
}

TEST(RunnerOptionNumbers, NotANumberOutOfRangeOrWithJunkIsRefusedNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"--max-errors", "nan"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", "NAN"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", "-nan"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", "inf"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", "1e1"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", "5%"}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--max-errors", ""}, "--max-errors: enter a percentage between 0 and 100"},
      {{"--users", "5x"}, "--users: Please enter an integer between 1 and 1000000."},
      {{"--users", " 5"}, "--users: Please enter an integer between 1 and 1000000."},
      {{"--port", "99999999999999999999"}, "--port: Please enter an integer between 1 and 65535."},
      {{"--pause-ms", "2.5"}, "--pause-ms: Please enter an integer between 0 and 60000."},
      {{"--threshold", "p95<" + std::string(400, '9') + "ms"},
       "--threshold \"p95<" + std::string(400, '9') + "ms\": bad number \"" +
           std::string(400, '9') + "\" (write digits, such as 20 or 1.5)"},
      {{"--threshold", "p95<" + std::string(305, '9') + "s"},
       "--threshold \"p95<" + std::string(305, '9') + "s\": bad number \"" + std::string(305, '9') +
           "\" (too large)"},
      {{"--report", ""}, "--report: the file name is empty"},
      {{"--summary-json", ""}, "--summary-json: the file name is empty"},
      {{"--log", ""}, "--log: the file name is empty"},
      {{"--jsonl", ""}, "--jsonl: the file name is empty"},
      {{"--host", ""}, "--host: the host name is empty"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> args = c.args;
    args.push_back("q.msg");
    const ParsedOptions parsed = ParseRunnerOptions(args);
    EXPECT_FALSE(parsed.options) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(parsed.error, c.error);
  }
  const ParsedOptions good = ParseRunnerOptions({"--max-errors", "0.5", "q.msg"});
  ASSERT_TRUE(good.options) << good.error;
  EXPECT_DOUBLE_EQ(good.options->maxErrorsPercent, 0.5);
}

TEST_F(RunnerFailures, TimeLimitsMeasureTheServerAndALateReplyIsNeverTakenForAnAnswer) {
  const struct {
    const char* what;
    std::chrono::milliseconds connectDelay;
    std::string options;
    int status;
    std::vector<std::pair<int, std::string>> rows;  // each row's status and error code
  } cases[] = {
      // CONNECT answered after 2.5 s, well past the limit however the machine is loaded: the
      // user ends on it, and the late reply is nobody's.
      {"a CONNECT answered late", 2500ms, "--timeout-ms 1000", 1, {{1, "TMO"}, {3, ""}}},
      // The tester's pauses (3 x 600 ms) are longer than the limit, the server is instant.
      {"pauses longer than the limit",
       0ms,
       "--pause-ms 600 --timeout-ms 1000",
       0,
       {{2, "000"}, {2, "000"}}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Answering(c.connectDelay));
    const RunnerOutcome o = RunRunner(target(server.port()) + c.options + " --jsonl " +
                                      path("run.jsonl") + " " + path("queue.msg"));
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.out;
    const std::vector<QJsonObject> rows = JsonLines(path("run.jsonl"));
    ASSERT_EQ(rows.size(), c.rows.size()) << c.what;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]["status"].toInt(), c.rows[i].first) << c.what << " row " << i;
      EXPECT_EQ(rows[i]["error_code"].toString().toStdString(), c.rows[i].second)
          << c.what << " row " << i;
    }
    if (c.rows[0].second == "TMO") {
      EXPECT_NE(rows[0]["response"].toString().indexOf("no reply to CONNECT"), -1);
      EXPECT_NE(o.out.find("  answered              0\n"), std::string::npos) << o.out;
    }
  }
}

TEST_F(RunnerFailures, ATimedOutRequestIsAnErrorAndNeverAnAnswer) {
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  const RunnerOutcome o =
      RunRunner(target(silent.port()) + "--users 2 --timeout-ms 200 --summary-json " +
                path("run.json") + " --threshold 'answered>=1' --threshold 'p95<1s' " +
                "--threshold 'rps==0' " + path("queue.msg"));
  EXPECT_EQ(o.status, 1) << o.out;
  for (const char* line :
       {"  answered              0\n", "  error TMO             2\n",
        "  server p95            \u2013\n", "  answered per second   0.0\n",
        "  answered>=1           crossed   0\n",
        "  p95<1s                crossed   no response times: nothing was answered\n",
        "  rps==0                held      0.0/s\n"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  const QJsonObject summary = JsonFile(path("run.json"));
  EXPECT_EQ(summary["summary"]["answered"].toInt(), 0);
  EXPECT_EQ(summary["summary"]["errors"].toInt(), 2);
  EXPECT_TRUE(summary["summary"]["p50_us"].isNull());
  EXPECT_EQ(summary["statistics"][1]["errors_by_code"]["TMO"].toInt(), 2);  // each user's first
  EXPECT_TRUE(summary["statistics"][1]["max_us"].isNull());
}

TEST_F(RunnerFailures, StatisticsMeasureTheServerWithoutTheTestersPauses) {
  DemoServer demo({"--delay-ms", "30"});
  ASSERT_TRUE(demo.running());
  const RunnerOutcome o =
      RunRunner(target(demo.port()) + "--iterations 2 --pause-ms 200 --summary-json " +
                path("run.json") + " --jsonl " + path("run.jsonl") + " " + path("queue.msg"));
  EXPECT_EQ(o.status, 0) << o.out;
  const QJsonObject total = JsonFile(path("run.json"))["summary"].toObject();
  // The server holds every answer 30 ms; the tester pauses 3 x 200 ms in each exchange.
  EXPECT_GE(total["min_us"].toInt(), 30'000);
  EXPECT_LT(total["max_us"].toInt(), 200'000) << "the pauses are in the server's time";
  // The rows keep the exchange's whole time, pauses included.
  for (const QJsonObject& row : JsonLines(path("run.jsonl"))) {
    EXPECT_GE(row["response_time_ms"].toDouble(), 600.0);
  }
}

TEST_F(RunnerFailures, TextFromOutsideReachesTheTerminalEscaped) {
  std::ofstream(path("odd.msg"), std::ios::binary) << "RA\x1b]0;owned\x07TE|K|V|\r\n";
  ScriptedServer server(Answering(0ms, "\x1b[2"));
  const RunnerOutcome o = RunRunner(target(server.port()) + path("odd.msg"));
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x07'), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  error \\e[2            1\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  RA\\e]0;owned\\x07TE"), std::string::npos) << o.out;
}

TEST(ProgressLine, SaysDoneElapsedRateErrorsAndTimeLeft) {
  const struct {
    long done, total, errors;
    double seconds;
    std::string line;
  } cases[] = {
      {0, 4000, 0, 0,
       "[                              ] 0/4000  00:00  0.0/s  0 errors  --:-- left"},
      {1000, 4000, 1, 2.0,
       "[#######                       ] 1000/4000  00:02  500.0/s  1 error  00:06 left"},
      {4000, 4000, 12, 8.5,
       "[##############################] 4000/4000  00:08  470.6/s  12 errors  done"},
      {7200, 7201, 0, 3725,
       "[############################# ] 7200/7201  1:02:05  1.9/s  0 errors  00:00 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(c.done, c.total, c.errors, c.seconds), c.line);
  }
}

// On a terminal (a pseudo-terminal here) the runner draws the line as the run goes on.
TEST_F(RunnerFailures, TheProgressLineIsDrawnOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no script(1) to give the runner a terminal";
  }
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const std::string command = "script -qfec '" + std::string(CORVANE_BIN_DIR) + "/corvane-run " +
                              target(demo.port()) + "--users 2 --iterations 50 " +
                              path("queue.msg") + "' /dev/null";
  std::string out;
  FILE* terminal = popen(command.c_str(), "r");
  ASSERT_NE(terminal, nullptr);
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, terminal)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(terminal), 0) << out;
  EXPECT_NE(out.find("\r[##############################] 200/200  "), std::string::npos) << out;
  EXPECT_NE(out.find(" 0 errors  done"), std::string::npos) << out;
}

TEST(TerminalText, EscapesControlsAndKeepsText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"RATE", "RATE"},
      {"a\tb\r\nc", "a\\tb\\r\\nc"},
      {"\x1b[31mred", "\\e[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"Zürich – 東京", "Zürich – 東京"},
      {"\xc2\x9b"
       "31m",
       "\\u009B31m"},  // CSI as a C1 control
      {"bad\xff\xc3", "bad\\xFF\\xC3"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate is no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane
