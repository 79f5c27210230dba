// corvane-run as a whole process against the least a client of the demo server can do, on
// loopback, to see what carrying the virtual users on a few event-loop threads buys.
//
// Every comparison starts both sides as whole processes, taking turns (which one goes first
// alternates from round to round, so that a drift of the machine favours neither), and prints
// one line with the median of each side and their ratio. Rates count every answered request
// over the process's whole wall time, connecting included; CPU is the user and system time the
// process used (its rusage), per request.
//
// throughput  corvane-run without pauses against bench_loop_client (one thread, epoll, the same
//             frames): requests per second and CPU per request at 100 users x 1,000
//             iterations, 1,000 x 100 and 5,000 x 20.
// pauses      corvane-run with its default 2 ms pauses against bench_raw_client (a thread per
//             user, the same pauses), and against the --baseline build when one is given.
// memory      peak resident memory of corvane-run with 10 users and with 10,000, all waiting
//             on their answers at once (a second demo server holds every response back), as
//             KiB per user above the 10-user run; the same for the baseline.
// many        20,000 users x 10 iterations in one run, once the open-file limits allow it:
//             whether the run completed and how long it took.
//
//   bench_event_loops [--quick] [--rounds N] [--only throughput|pauses|memory|many]
//                     [--runner PATH] [--baseline PATH] [--io-threads N] [--cpus N]
//
// --runner measures another build of corvane-run; --baseline names an earlier one to set
// against it (its options are those of the runner, without --io-threads); --io-threads goes on
// to the measured runner; --cpus N keeps the benchmark, the servers and every client on the
// first N of the CPUs it may use, to measure as on a machine with N cores.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "DemoServer.h"
#include "RunnerProcess.h"

namespace {

namespace bench = corvane::bench;
namespace fs = std::filesystem;

constexpr int kDefaultPauseMs = 2;
constexpr int kManyUsers = 20'000;
// Descriptors a process needs besides its connections: standard streams, epoll sets, files,
// listeners.
constexpr rlim_t kDescriptorMargin = 64;
// The most that --rounds, --io-threads and --cpus take.
constexpr int kLargestOption = 1'000'000;

struct Options {
  std::string runner = std::string(CORVANE_BIN_DIR) + "/corvane-run";
  std::string baseline;
  int ioThreads = 0;  // 0: the runner's default
  int cpus = 0;       // 0: every CPU the benchmark may use
  std::string only;
  int rounds = 5;
  bool roundsGiven = false;
  bool quick = false;
};

Options options;
fs::path folder;

// One side of a comparison: a program, and the requests it should have answered.
struct Side {
  std::string name;
  std::vector<std::string> command;
  long requests = 0;
  bool printsAnswered = false;  // the reference clients print their count of answered requests
  std::string summaryJson;      // the runner's --summary-json file, read after each run
};

struct Outcome : bench::ProgramRun {
  std::string summary;  // the run's summary JSON, when the side asked for one
};

// Runs a side's program with its standard output kept in a file; its exit status, wall time,
// CPU time, peak memory, output and summary.
Outcome Launch(const Side& side) {
  if (!side.summaryJson.empty()) fs::remove(side.summaryJson);
  Outcome o;
  static_cast<bench::ProgramRun&>(o) =
      bench::RunProgram(side.command, {.outputPath = (folder / "stdout.txt").string()});
  if (!side.summaryJson.empty()) o.summary = corvane::test::ReadWholeFile(side.summaryJson);
  return o;
}

// corvane-run with one RATE request: the measured build, or with `measured` false the baseline
// (which is given no --io-threads); with `summaryJson` the run writes its summary there.
Side Runner(int port, int users, int iterations, int pauseMs, bool measured = true,
            const std::string& summaryJson = {}) {
  Side side;
  side.name = measured ? "corvane-run" : "baseline";
  side.command = bench::RunnerCommand(measured ? options.runner : options.baseline, port, users,
                                      iterations, pauseMs);
  if (measured && options.ioThreads > 0) {
    side.command.insert(side.command.end(), {"--io-threads", std::to_string(options.ioThreads)});
  }
  if (!summaryJson.empty()) {
    side.command.insert(side.command.end(), {"--summary-json", summaryJson});
  }
  side.command.push_back(bench::RateRequestFile(folder));
  side.requests = static_cast<long>(users) * iterations;
  side.summaryJson = summaryJson;
  return side;
}

Side LoopClient(int port, int users, int iterations) {
  Side side;
  side.name = "loop client";
  side.command = {std::string(CORVANE_BIN_DIR) + "/bench_loop_client", std::to_string(port),
                  std::to_string(users), std::to_string(iterations), bench::kRateRequest};
  side.requests = static_cast<long>(users) * iterations;
  side.printsAnswered = true;
  return side;
}

Side RawClient(int port, int users, int iterations, int pauseMs) {
  Side side;
  side.name = "raw client";
  side.command = {std::string(CORVANE_BIN_DIR) + "/bench_raw_client",
                  std::to_string(port),
                  std::to_string(users),
                  std::to_string(iterations),
                  std::to_string(pauseMs),
                  bench::kRateRequest};
  side.requests = static_cast<long>(users) * iterations;
  side.printsAnswered = true;
  return side;
}

// Says what went wrong with a launch: a non-zero exit, or fewer answers than requests.
void Check(int round, const Side& side, const Outcome& o) {
  if (o.signal != 0) {
    std::printf("  round %d: %s killed by signal %d (%s)\n", round, side.name.c_str(), o.signal,
                strsignal(o.signal));
  } else if (o.status != 0) {
    std::printf("  round %d: %s exit %d\n", round, side.name.c_str(), o.status);
  }
  if (side.printsAnswered) {
    const long answered = std::atol(o.output.c_str());
    if (answered != side.requests) {
      std::printf("  round %d: %s answered %ld of %ld requests\n", round, side.name.c_str(),
                  answered, side.requests);
    }
  }
  std::fflush(stdout);
}

// Both sides, `rounds` times each, taking turns.
std::pair<std::vector<Outcome>, std::vector<Outcome>> Turns(const Side& a, const Side& b,
                                                            int rounds) {
  std::vector<Outcome> first, second;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool aTurn = (round + turn) % 2 == 0;
      const Side& side = aTurn ? a : b;
      const Outcome o = Launch(side);
      Check(round, side, o);
      (aTurn ? first : second).push_back(o);
    }
  }
  return {first, second};
}

struct Figures {
  double rate = 0;       // requests per second, median
  double cpuMicros = 0;  // CPU per request in microseconds, median
  double peakKiB = 0;    // peak resident memory, median
};

Figures FiguresOf(const Side& side, const std::vector<Outcome>& outcomes) {
  std::vector<double> rates, cpu, peaks;
  for (const Outcome& o : outcomes) {
    rates.push_back(static_cast<double>(side.requests) / o.wallSeconds);
    cpu.push_back(o.cpuSeconds * 1e6 / static_cast<double>(side.requests));
    peaks.push_back(o.peakKiB);
  }
  return {bench::Median(rates), bench::Median(cpu), bench::Median(peaks)};
}

int Rounds() {
  return options.quick && !options.roundsGiven ? 1 : options.rounds;
}

std::string RoundsText(int rounds) {
  return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
}

std::string Load(int users, int iterations, int pauseMs) {
  return std::to_string(users) + " users x " + std::to_string(iterations) + " iterations, " +
         (pauseMs == 0 ? "no pauses" : "pause " + std::to_string(pauseMs) + " ms");
}

// Runs a comparison and prints its two lines: requests per second, and CPU per request.
void CompareRateAndCpu(const char* section, const std::string& load, const Side& a, const Side& b) {
  const int rounds = Rounds();
  const auto [ra, rb] = Turns(a, b, rounds);
  const Figures fa = FiguresOf(a, ra), fb = FiguresOf(b, rb);
  const std::string what = std::string(section) + ": " + load + ", " + RoundsText(rounds);
  std::printf("%s: %s %.0f req/s, %s %.0f req/s (medians), ratio %.3f\n", what.c_str(),
              a.name.c_str(), fa.rate, b.name.c_str(), fb.rate, fa.rate / fb.rate);
  std::printf("%s: CPU per request %s %.2f us, %s %.2f us (medians), ratio %.3f\n", what.c_str(),
              a.name.c_str(), fa.cpuMicros, b.name.c_str(), fb.cpuMicros,
              fa.cpuMicros / fb.cpuMicros);
  std::fflush(stdout);
}

struct Size {
  int users, iterations;
};

void Throughput(int port) {
  const std::vector<Size> sizes = options.quick
                                      ? std::vector<Size>{{100, 100}, {1000, 10}, {5000, 2}}
                                      : std::vector<Size>{{100, 1000}, {1000, 100}, {5000, 20}};
  for (const Size& s : sizes) {
    CompareRateAndCpu("throughput", Load(s.users, s.iterations, 0),
                      Runner(port, s.users, s.iterations, 0),
                      LoopClient(port, s.users, s.iterations));
  }
}

void Pauses(int port) {
  // Each exchange pauses three times, so that a user makes a little over 150 requests a
  // second: 200 iterations keep every run going for more than a second.
  const std::vector<Size> sizes = options.quick ? std::vector<Size>{{100, 20}, {1000, 20}}
                                                : std::vector<Size>{{100, 200}, {1000, 200}};
  for (const Size& s : sizes) {
    const std::string load = Load(s.users, s.iterations, kDefaultPauseMs);
    const Side runner = Runner(port, s.users, s.iterations, kDefaultPauseMs);
    CompareRateAndCpu("pauses", load, runner,
                      RawClient(port, s.users, s.iterations, kDefaultPauseMs));
    if (!options.baseline.empty()) {
      CompareRateAndCpu("pauses", load, runner,
                        Runner(port, s.users, s.iterations, kDefaultPauseMs, false));
    }
  }
}

// The number after "KEY": in the JSON object or array that starts at "SECTION":.
std::optional<double> JsonNumber(const std::string& json, const std::string& section,
                                 const std::string& key) {
  const std::size_t at = json.find("\"" + section + "\":");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t field = json.find("\"" + key + "\":", at);
  if (field == std::string::npos) return std::nullopt;
  const char* value = json.c_str() + field + key.size() + 3;
  char* end = nullptr;
  const double number = std::strtod(value, &end);
  if (end == value) return std::nullopt;
  return number;
}

// The most users the run's per-second figures saw active in one second; -1 without them.
long MostActiveUsers(const std::string& json) {
  long most = -1;
  const std::string key = "\"active_users\":";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    most = std::max(most, std::atol(json.c_str() + at + key.size()));
  }
  return most;
}

// KiB per user that a build's peak resident memory grows by from few users to many, every
// user waiting on the delayed server at the same time.
double MemoryPerUser(bool measured, int port, int few, int many, int iterations, int delayMs) {
  const int rounds = Rounds();
  const auto side = [&](int users) {
    return Runner(port, users, iterations, 0, measured,
                  (folder / ("memory" + std::to_string(users) + ".json")).string());
  };
  const Side small = side(few), large = side(many);
  const auto [s, l] = Turns(small, large, rounds);
  const double smallKiB = FiguresOf(small, s).peakKiB, largeKiB = FiguresOf(large, l).peakKiB;
  const double perUser = (largeKiB - smallKiB) / (many - few);
  // The runner's per-second figures tell how many users were active together: the least of
  // every round's busiest second, so that one round with users that never met shows.
  long together = many;
  for (const Outcome& o : l) together = std::min(together, MostActiveUsers(o.summary));
  const std::string togetherText = together < 0
                                       ? "users active at once unknown"
                                       : std::to_string(together) + " users active at once";
  std::printf(
      "memory: %s, %d iterations, responses held back %d ms, %s: peak resident %d users %.1f "
      "MiB, %d users %.1f MiB (medians; %s): %.2f KiB per user above the %d-user run\n",
      small.name.c_str(), iterations, delayMs, RoundsText(rounds).c_str(), few, smallKiB / 1024,
      many, largeKiB / 1024, togetherText.c_str(), perUser, few);
  std::fflush(stdout);
  return perUser;
}

void Memory() {
  // Every response is held back long enough that all users have started before the first one
  // ends: each user lives for `iterations` times the delay.
  const int delayMs = options.quick ? 500 : 1000;
  const int iterations = options.quick ? 2 : 3;
  const int few = 10, many = 10'000;
  corvane::test::DemoServer slow({"--no-control", "--delay-ms", std::to_string(delayMs)});
  if (!slow.running()) {
    std::printf("memory: the demo server with --delay-ms did not start\n");
    return;
  }
  const double measured = MemoryPerUser(true, slow.port(), few, many, iterations, delayMs);
  if (!options.baseline.empty()) {
    const double baseline = MemoryPerUser(false, slow.port(), few, many, iterations, delayMs);
    std::printf(
        "memory: KiB per user above the %d-user run: corvane-run %.2f, baseline %.2f, ratio "
        "%.3f\n",
        few, measured, baseline, measured / baseline);
    std::fflush(stdout);
  }
}

// Descriptors each process of the 20,000-user run needs: the runner and the server hold one
// per user.
rlim_t ManyNeed() {
  return static_cast<rlim_t>(kManyUsers) + kDescriptorMargin;
}

void Many(int port) {
  const int iterations = options.quick ? 2 : 10;
  const long requests = static_cast<long>(kManyUsers) * iterations;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < ManyNeed()) {
    std::printf(
        "many: skipped: %d users need %lu descriptors in the runner and as many in the server; "
        "the open-file limit is soft %lu, hard %lu\n",
        kManyUsers, static_cast<unsigned long>(ManyNeed()),
        static_cast<unsigned long>(limit.rlim_cur), static_cast<unsigned long>(limit.rlim_max));
    std::fflush(stdout);
    return;
  }
  const Side runner =
      Runner(port, kManyUsers, iterations, kDefaultPauseMs, true, (folder / "many.json").string());
  const Outcome o = Launch(runner);
  Check(0, runner, o);
  const std::optional<double> answered = JsonNumber(o.summary, "summary", "answered");
  const std::optional<double> totalAnswered = JsonNumber(o.summary, "statistics", "answered");
  const std::optional<double> runSeconds = JsonNumber(o.summary, "run", "seconds");
  const bool completed = o.status == 0 && answered && totalAnswered &&
                         static_cast<long>(*answered) == requests &&
                         static_cast<long>(*totalAnswered) == requests;
  char runTime[32] = "?";
  if (runSeconds) std::snprintf(runTime, sizeof runTime, "%.2f", *runSeconds);
  const std::string answeredText =
      answered ? std::to_string(static_cast<long>(*answered)) : "none (no summary)";
  std::printf(
      "many: corvane-run %d users x %d iterations, pause %d ms, open-file limit %lu: %s (exit "
      "%d, %s of %ld answered) in %.2f s (the run's own %s s), CPU %.2f s, peak resident %.1f "
      "MiB\n",
      kManyUsers, iterations, kDefaultPauseMs, static_cast<unsigned long>(limit.rlim_cur),
      completed ? "completed" : "did not complete", o.status, answeredText.c_str(), requests,
      o.wallSeconds, runTime, o.cpuSeconds, o.peakKiB / 1024);
  std::fflush(stdout);
}

// Keeps the benchmark, and so every process it starts, on the first `count` CPUs it may use.
// Says which they are, one by one.
bool PinToCpus(int count, std::string& which) {
  cpu_set_t allowed, chosen;
  if (!bench::AllowedCpus(allowed) || !bench::KeepToFirstCpus(allowed, count, chosen)) return false;
  which = bench::CpuList(chosen, false);
  return true;
}

const char* const kUsage =
    "usage: bench_event_loops [--quick] [--rounds N] [--only throughput|pauses|memory|many]\n"
    "                         [--runner PATH] [--baseline PATH] [--io-threads N] [--cpus N]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--quick") {
      options.quick = true;
    } else if (a == "--runner" && hasValue) {
      options.runner = argv[++i];
    } else if (a == "--baseline" && hasValue) {
      options.baseline = argv[++i];
    } else if (a == "--io-threads" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, kLargestOption, options.ioThreads);
    } else if (a == "--cpus" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, kLargestOption, options.cpus);
    } else if (a == "--rounds" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, kLargestOption, options.rounds);
      options.roundsGiven = true;
    } else if (a == "--only" && hasValue) {
      options.only = argv[++i];
      ok = options.only == "throughput" || options.only == "pauses" || options.only == "memory" ||
           options.only == "many";
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  for (const std::string* program : {&options.runner, &options.baseline}) {
    if (!program->empty() && access(program->c_str(), X_OK) != 0) {
      std::fprintf(stderr, "bench_event_loops: %s is not a program\n", program->c_str());
      return 2;
    }
  }
  std::string cpus = "all";
  if (options.cpus > 0) {
    cpus.clear();
    if (!PinToCpus(options.cpus, cpus)) {
      std::fprintf(stderr, "bench_event_loops: cannot keep to %d CPUs\n", options.cpus);
      return 2;
    }
  }
  // Before any server starts, so that the servers have the same limit: the soft limit to the
  // hard one, and as root the hard one too, to room for the 20,000-user run.
  const std::string limitTrouble = bench::RaiseDescriptorLimit(2 * ManyNeed() + 1024);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const std::string ioThreads =
      options.ioThreads > 0 ? " --io-threads " + std::to_string(options.ioThreads) : "";
  std::printf("runner %s%s, baseline %s, CPUs %s, open-file limit %lu (hard %lu)%s%s\n",
              options.runner.c_str(), ioThreads.c_str(),
              options.baseline.empty() ? "none" : options.baseline.c_str(), cpus.c_str(),
              static_cast<unsigned long>(limit.rlim_cur),
              static_cast<unsigned long>(limit.rlim_max), limitTrouble.empty() ? "" : ": ",
              limitTrouble.c_str());
  std::fflush(stdout);

  corvane::test::DemoServer server({"--no-control"});
  if (!server.running()) {
    std::fprintf(stderr, "bench_event_loops: the demo server did not start\n");
    return 1;
  }
  folder = fs::temp_directory_path() / ("corvane-loops-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const auto wanted = [](const char* section) {
    return options.only.empty() || options.only == section;
  };
  if (wanted("throughput")) Throughput(server.port());
  if (wanted("pauses")) Pauses(server.port());
  if (wanted("memory")) Memory();
  if (wanted("many")) Many(server.port());
  fs::remove_all(folder);
  return 0;
}
