// One run in one process against the same run spread by mpirun over 1, 2 and 3 processes, as
// whole processes against the demo server on loopback. On one machine the processes share its
// cores with each other and with the server, so the figures show what the spreading costs (the
// gate, the ticks to rank 0, the merging, mpirun's start), not what more hosts would gain.
//
// Each round runs the four in turn (corvane-run alone, then mpirun -np 1, 2 and 3), so that
// the machine's other work falls on all of them alike; the medians over the rounds are printed,
// with their ratios to the run in one process:
//   wall s      the whole process's time, from start to exit (mpirun's start included)
//   req/s       the run's own answered requests per second (from its summary)
//   CPU us/req  user and system time of the whole process tree per request answered
//   KiB/s       what the processes sent each other, per second of the run (from rank 0's
//               summary line)
//
//   bench_distributed [--quick] [--rounds N] [--users N] [--iterations N] [--runner PATH]
//
// Defaults: 5 rounds of 300 users x 1,000 iterations of one RATE request with no pauses; --quick
// takes 3 rounds of 60 x 100.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DemoServer.h"

namespace {

namespace bench = corvane::bench;
namespace fs = std::filesystem;

struct Options {
  std::string runner = std::string(CORVANE_BIN_DIR) + "/corvane-run";
  int rounds = 5;
  int users = 300;
  int iterations = 1000;
};

Options options;
fs::path folder;

// Runs a program, looked for in PATH when its name has no slash, with its standard output and
// error in a file.
bench::ProgramRun Launch(const std::vector<std::string>& command) {
  return bench::RunProgram(
      command,
      {.outputPath = (folder / "out.txt").string(), .withStandardError = true, .searchPath = true});
}

// The number after `prefix` on the first line of `output` that holds it.
std::optional<double> NumberAfter(const std::string& output, const std::string& prefix) {
  const std::size_t at = output.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const char* begin = output.c_str() + at + prefix.size();
  const double value = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  return value;
}

struct Figures {
  double wall = 0, rate = 0, cpuPerRequest = 0, kibPerSecond = 0;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--quick") {
      options.rounds = 3;
      options.users = 60;
      options.iterations = 100;
    } else if (a == "--rounds" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, 100, options.rounds);
    } else if (a == "--users" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 3, 10'000, options.users);
    } else if (a == "--iterations" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, 1'000'000, options.iterations);
    } else if (a == "--runner" && hasValue) {
      options.runner = argv[++i];
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr,
                   "usage: bench_distributed [--quick] [--rounds N] [--users N] "
                   "[--iterations N] [--runner PATH]\n");
      return 2;
    }
  }
  folder = fs::temp_directory_path() / ("corvane-bench-distributed-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string queue = bench::RateRequestFile(folder);
  corvane::test::DemoServer server;
  if (!server.running()) {
    std::fprintf(stderr, "bench_distributed: the demo server did not start\n");
    return 1;
  }
  // As root, mpirun must be told that this is meant; this machine may have fewer cores than
  // processes, and the processes are left unbound so that they share the cores as the one
  // process's threads do.
  setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 0);
  setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 0);
  std::vector<std::string> run =
      bench::RunnerCommand(options.runner, server.port(), options.users, options.iterations, 0);
  run.push_back(queue);
  const char* const names[] = {"one process", "mpirun -np 1", "mpirun -np 2", "mpirun -np 3"};
  std::vector<std::vector<std::string>> commands;
  commands.push_back(run);
  for (int np = 1; np <= 3; ++np) {
    std::vector<std::string> command = {CORVANE_MPIEXEC, "--oversubscribe", "--bind-to", "none",
                                        "-np",           std::to_string(np)};
    command.insert(command.end(), run.begin(), run.end());
    commands.push_back(command);
  }
  const long requests = static_cast<long>(options.users) * options.iterations;
  std::printf("bench_distributed: %d users x %d iterations (%ld requests), %d rounds\n",
              options.users, options.iterations, requests, options.rounds);
  std::vector<std::vector<Figures>> figures(commands.size());
  for (int round = 1; round <= options.rounds; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const bench::ProgramRun o = Launch(commands[c]);
      const std::optional<double> answered = NumberAfter(o.output, "  answered ");
      if (o.status != 0 || !answered || *answered != static_cast<double>(requests)) {
        std::fprintf(stderr, "bench_distributed: %s failed (exit %d):\n%s\n", names[c], o.status,
                     o.output.c_str());
        fs::remove_all(folder);
        return 1;
      }
      Figures f;
      f.wall = o.wallSeconds;
      f.rate = NumberAfter(o.output, "answered per second").value_or(0);
      f.cpuPerRequest = o.cpuSeconds * 1e6 / static_cast<double>(requests);
      f.kibPerSecond = NumberAfter(o.output, "KiB (").value_or(0);
      figures[c].push_back(f);
    }
    std::printf("  round %d done\n", round);
    std::fflush(stdout);
  }
  auto median = [&](std::size_t c, double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : figures[c]) values.push_back(f.*field);
    return bench::Median(values);
  };
  std::printf("\n%-14s %8s %8s %10s %8s %12s %8s %9s\n", "", "wall s", "ratio", "req/s", "ratio",
              "CPU us/req", "ratio", "KiB/s");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const double wall = median(c, &Figures::wall), rate = median(c, &Figures::rate),
                 cpu = median(c, &Figures::cpuPerRequest);
    std::printf("%-14s %8.2f %8.3f %10.0f %8.3f %12.2f %8.3f %9.1f\n", names[c], wall,
                wall / median(0, &Figures::wall), rate, rate / median(0, &Figures::rate), cpu,
                cpu / median(0, &Figures::cpuPerRequest), median(c, &Figures::kibPerSecond));
  }
  fs::remove_all(folder);
  return 0;
}
