// Throughput and scale of the engine against the demo server on loopback.
//
// For each load it runs the engine (virtual users with all their bookkeeping: rows, records,
// notifications) and, against the same server, a minimal raw client that sends exactly the same
// frames with the same pauses and keeps nothing, and prints requests per second of both and
// their ratio. It then runs 10,000 users of one request each and prints the peak memory of the
// process, and how many notifications the owner handled for how many changes.
//
//   bench_engine [--quick]

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DemoServer.h"
#include "engine/RunController.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"
#include "session/RunSession.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kMessage = "RATE|CARRIER|ACME|SERVICE|GROUND|WEIGHT|12.5|";

// Drives the controller as the window does: the run's notifications wake one loop that looks
// at the run at most every few milliseconds.
class BenchHost : public RunHost, public Prompter, public ServerLauncher {
 public:
  BenchHost()
      : session(*this, *this, *this, [this] { ++posts; }), controller(session.controller()) {}
  ~BenchHost() override { controller.Shutdown(); }

  RunSession session;
  RunController& controller;
  RunSettings settings;
  std::vector<QueuedRequest> queue{{true, 1, kMessage}};
  std::atomic<long> posts{0};
  long handled = 0;

  // Runs one normal-mode run to its end and returns its wall time in seconds.
  double run() {
    const auto start = Clock::now();
    controller.OnSend();
    while (!controller.runOver()) {
      if (controller.pump().waitAndTake(std::chrono::milliseconds(50))) ++handled;
      controller.OnResultUpdate();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::optional<RunSettings> readSettings() override { return settings; }
  std::vector<QueuedRequest> requestQueue() override { return queue; }
  void postSend() override {}
  void usePort(int port) override { settings.port = port; }
  void message(const std::string& text) override {
    if (text != kProcessCompletedText) std::fprintf(stderr, "engine: %s\n", text.c_str());
  }
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFileToOpen(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool findServerWindow(const std::stop_token&) override { return false; }
  bool launch(const std::string&, const std::string&, const std::vector<std::string>&) override {
    return false;
  }
  void waitAfterLaunch(const std::stop_token&) override {}
  bool fileExists(const std::string&) override { return false; }
  std::string programFolder() override { return "."; }
};

// The same conversation with nothing recorded: open every connection first, then one thread
// per user sends CONNECT, its requests and DISCONNECT. Timed from the first connection, as the
// engine's run is timed from Send.
double RawClient(int port, int users, int iterations, std::chrono::microseconds pause,
                 long& answered) {
  const auto start = Clock::now();
  const Resolution host = ResolveHost("127.0.0.1");
  std::vector<int> sockets;
  for (int u = 0; u < users; ++u) {
    sockets.push_back(OpenConnection(host.addresses, static_cast<uint16_t>(port)).fd);
  }
  std::atomic<long> count{0};
  std::vector<std::thread> threads;
  threads.reserve(sockets.size());
  for (int fd : sockets) {
    threads.emplace_back([fd, iterations, pause, &count] {
      ControlExchange(fd, kConnectFrame);
      for (int i = 0; i < iterations; ++i) {
        if (!RequestExchange(fd, kMessage, pause)) return;
        count.fetch_add(1, std::memory_order_relaxed);
      }
      ControlExchange(fd, kDisconnectFrame);
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : sockets) CloseSocket(fd);
  answered = count.load();
  return seconds;
}

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long AnsweredRows(RunController& c) {
  return static_cast<long>(c.run()->statistics().snapshot().total.ok);
}

void Scale(int port) {
  BenchHost host;
  host.settings.port = port;
  host.settings.userCount = 10000;
  host.settings.iterations = 1;
  const double seconds = host.run();
  const long answered = AnsweredRows(host.controller);
  std::printf("scale: 10000 users x 1 iteration: %ld of 10000 answered in %.2f s\n", answered,
              seconds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "scale: peak memory of the tester: %.1f MiB (peak resident set; getrusage says %.1f MiB)\n",
      PeakResidentKiB() / 1024.0, usage.ru_maxrss / 1024.0);
  std::printf(
      "scale: the owner was woken %ld times and handled %ld notifications for %ld changes\n",
      host.posts.load(), host.handled, 2L * answered + 10000);
}

void Throughput(int port, int users, int iterations, int pauseMs, int rounds) {
  const auto pause = std::chrono::microseconds(pauseMs * 1000);
  double bestEngine = 0, bestRaw = 0;
  for (int round = 0; round < rounds; ++round) {
    // The two take turns going first, so that a drift of the machine favours neither.
    double engineSeconds = 0, rawSeconds = 0;
    long engineAnswered = 0, rawAnswered = 0;
    auto runEngine = [&] {
      BenchHost host;
      host.settings.port = port;
      host.settings.userCount = users;
      host.settings.iterations = iterations;
      host.controller.pause = std::chrono::microseconds(pauseMs * 1000);
      engineSeconds = host.run();
      engineAnswered = AnsweredRows(host.controller);
    };
    auto runRaw = [&] { rawSeconds = RawClient(port, users, iterations, pause, rawAnswered); };
    if (round % 2 == 0) {
      runEngine();
      runRaw();
    } else {
      runRaw();
      runEngine();
    }
    bestEngine = std::max(bestEngine, engineAnswered / engineSeconds);
    bestRaw = std::max(bestRaw, rawAnswered / rawSeconds);
    if (engineAnswered != static_cast<long>(users) * iterations || rawAnswered != engineAnswered) {
      std::printf("  round %d: engine answered %ld, raw %ld of %ld\n", round, engineAnswered,
                  rawAnswered, static_cast<long>(users) * iterations);
    }
  }
  std::printf(
      "throughput: %5d users x %4d iterations, pause %d ms: engine %9.0f req/s, raw %9.0f "
      "req/s, ratio %.3f\n",
      users, iterations, pauseMs, bestEngine, bestRaw, bestEngine / bestRaw);
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  corvane::test::DemoServer server({"--no-control"});
  if (!server.running()) {
    std::fprintf(stderr, "bench_engine: the demo server did not start\n");
    return 1;
  }
  // Peak memory is read first, while the process has held nothing else.
  corvane::Scale(server.port());
  const int rounds = quick ? 1 : 4;
  for (int pauseMs : {2, 0}) {
    // Runs of some seconds, so that starting and ending a run weigh little against sending.
    corvane::Throughput(server.port(), 100, quick ? 20 : 400, pauseMs, rounds);
    corvane::Throughput(server.port(), 1000, quick ? 5 : 40, pauseMs, rounds);
  }
  return 0;
}
