// The headless runner as a whole process, against the demo server on loopback.
//
// Memory: corvane-run's peak resident memory after 1 million and after 10 million SHIP
// requests (no pauses, no --log), then the same with --jsonl (written to /dev/null, so that
// ten million rows of labels do not fill the disk: the rows still go through the whole writer).
// A runner that kept its rows would need gigabytes for the larger run.
//
// Throughput: corvane-run against bench_raw_client, a client that sends the same frames with
// the same pauses and keeps nothing, each started as a whole process, taking turns, several
// rounds; prints the median requests per second of each and their ratio.
//
// Output cost: corvane-run with --jsonl to a file in the temporary folder against the same run
// without any output, taking turns, several rounds; prints the median requests per second of
// each and their ratio (what writing every row costs the run).
//
//   bench_runner [--quick] [--memory-only | --throughput-only | --output-only] [--runner PATH]
//
// --runner measures another build of corvane-run (an earlier one, say) in the same way.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DemoServer.h"

namespace {

namespace bench = corvane::bench;

const char* const kShip = "SHIP|CARRIER|ACME|SERVICE|GROUND|WEIGHT|12.5|";
std::string runnerPath = std::string(CORVANE_BIN_DIR) + "/corvane-run";

struct Outcome {
  int status = -1;  // the exit status; -1 when a signal ended the process
  double seconds = 0;
  double peakMiB = 0;
};

// Runs a program with its output thrown away; its exit status, wall time and peak memory.
Outcome Launch(const std::vector<std::string>& command) {
  const bench::ProgramRun run = bench::RunProgram(command);
  return {run.signal != 0 ? -1 : run.status, run.wallSeconds, run.peakKiB / 1024.0};
}

std::string RequestFile(const std::filesystem::path& folder, int lines) {
  const std::string path = (folder / ("ship" + std::to_string(lines) + ".msg")).string();
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < lines; ++i) out << kShip << "\r\n";
  return path;
}

std::vector<std::string> Runner(int port, int users, int iterations, int pauseMs,
                                const std::string& file) {
  std::vector<std::string> command =
      bench::RunnerCommand(runnerPath, port, users, iterations, pauseMs);
  command.push_back(file);
  return command;
}

void Memory(int port, const std::filesystem::path& folder, bool quick) {
  const int iterations = quick ? 1000 : 10000;
  const std::string one = RequestFile(folder, 1), ten = RequestFile(folder, 10);
  for (const bool jsonl : {false, true}) {
    double figures[2] = {0, 0};
    int index = 0;
    for (const std::string* file : {&one, &ten}) {
      std::vector<std::string> command = Runner(port, 100, iterations, 0, *file);
      if (jsonl) command.insert(command.end() - 1, {"--jsonl", "/dev/null"});
      const Outcome o = Launch(command);
      const long requests = 100L * iterations * (file == &one ? 1 : 10);
      std::printf(
          "memory: corvane-run %s%9ld SHIP requests: peak resident %.1f MiB, %.1f s, "
          "exit %d\n",
          jsonl ? "--jsonl " : "        ", requests, o.peakMiB, o.seconds, o.status);
      std::fflush(stdout);
      figures[index++] = o.peakMiB;
    }
    std::printf("memory: %s ten times the requests took %.3f times the memory\n",
                jsonl ? "with --jsonl," : "without files,", figures[1] / figures[0]);
  }
}

void Throughput(int port, const std::filesystem::path& folder, int users, int iterations,
                int pauseMs, int rounds) {
  const std::string file = RequestFile(folder, 1);
  const std::vector<std::string> raw = {std::string(CORVANE_BIN_DIR) + "/bench_raw_client",
                                        std::to_string(port),
                                        std::to_string(users),
                                        std::to_string(iterations),
                                        std::to_string(pauseMs),
                                        kShip};
  const std::vector<std::string> runner = Runner(port, users, iterations, pauseMs, file);
  const double requests = static_cast<double>(users) * iterations;
  std::vector<double> runnerRates, rawRates;
  for (int round = 0; round < rounds; ++round) {
    // The two take turns going first, so that a drift of the machine favours neither.
    for (int side = 0; side < 2; ++side) {
      const bool runnerTurn = (round + side) % 2 == 0;
      const Outcome o = Launch(runnerTurn ? runner : raw);
      if (o.status != 0)
        std::printf("  round %d: %s exit %d\n", round, runnerTurn ? "corvane-run" : "raw",
                    o.status);
      (runnerTurn ? runnerRates : rawRates).push_back(requests / o.seconds);
    }
  }
  const double r = bench::Median(runnerRates), w = bench::Median(rawRates);
  std::printf(
      "throughput: %4d users x %5d iterations, pause %d ms, %d rounds: corvane-run %8.0f "
      "req/s, raw client %8.0f req/s (medians), ratio %.3f\n",
      users, iterations, pauseMs, rounds, r, w, r / w);
  std::fflush(stdout);
}

void OutputCost(int port, const std::filesystem::path& folder, int users, int iterations,
                int rounds) {
  const std::string file = RequestFile(folder, 10);
  const std::vector<std::string> bare = Runner(port, users, iterations, 0, file);
  std::vector<std::string> writing = bare;
  const std::string rows = (folder / "rows.jsonl").string();
  writing.insert(writing.end() - 1, {"--jsonl", rows});
  const double requests = 10.0 * users * iterations;
  std::vector<double> bareRates, writingRates;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool writingTurn = (round + side) % 2 == 0;
      const Outcome o = Launch(writingTurn ? writing : bare);
      if (o.status != 0) {
        std::printf("  round %d: %s exit %d\n", round, writingTurn ? "--jsonl" : "bare", o.status);
      }
      (writingTurn ? writingRates : bareRates).push_back(requests / o.seconds);
    }
  }
  std::filesystem::remove(rows);
  const double w = bench::Median(writingRates), b = bench::Median(bareRates);
  std::printf(
      "output: %d users x %d iterations x 10 SHIP, no pauses, %d rounds: with --jsonl FILE "
      "%8.0f req/s, without output %8.0f req/s (medians), ratio %.3f\n",
      users, iterations, rounds, w, b, w / b);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, memory = true, throughput = true, output = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--memory-only") == 0) throughput = output = false;
    if (std::strcmp(argv[i], "--throughput-only") == 0) memory = output = false;
    if (std::strcmp(argv[i], "--output-only") == 0) memory = throughput = false;
    if (std::strcmp(argv[i], "--runner") == 0 && i + 1 < argc) runnerPath = argv[++i];
  }
  corvane::test::DemoServer server({"--no-control"});
  if (!server.running()) {
    std::fprintf(stderr, "bench_runner: the demo server did not start\n");
    return 1;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  if (throughput) {
    const int rounds = quick ? 1 : 5;
    Throughput(server.port(), folder, 100, quick ? 50 : 400, 2, rounds);
    Throughput(server.port(), folder, 100, quick ? 200 : 2000, 0, rounds);
  }
  if (output) OutputCost(server.port(), folder, 100, quick ? 100 : 500, quick ? 3 : 9);
  if (memory) Memory(server.port(), folder, quick);
  std::filesystem::remove_all(folder);
  return 0;
}
