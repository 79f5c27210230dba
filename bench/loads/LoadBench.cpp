// corvane-run's load models as whole processes against the demo server on loopback: whether the
// open model keeps the rate it is given, how high a rate this machine holds, and what a stall of
// the server does to the latencies the closed and the open model report.
//
// rates    the open model at 1,000, 5,000 and 20,000 requests a second for --seconds each (one
//          RATE request in the queue): requests sent (answered or not), dropped for want of a
//          free connection, the achieved rate (sent over the run's length) and its ratio to the
//          target, the service p99 and the p99 from the intended start.
// highest  the highest rate this machine holds: doubling from 10,000 a second until a run does
//          not hold, then halving the gap between the last rate that held and the first that
//          did not. A rate holds when the achieved rate is at least 99 % of the target and at
//          most 1 % of the schedule was dropped. The runner and the demo server share the
//          machine, so the figure is that of the pair.
// stall    the demo server stops answering for a second every N requests; a closed run of 10
//          users and an open run at 1,000 a second with a pool large enough that no request is
//          dropped during a stall, each against a fresh server so that both see the same stalls:
//          the closed model's p99, the open model's service p99 and intended-start p99, and
//          the requests each made.
//
//   bench_load_models [--quick] [--seconds N] [--only rates|highest|stall] [--runner PATH]
//                     [--pause-ms MS] [--io-threads N] [--cpus N]
//
// --seconds is the length of the rates and stall runs (default 30; 5 with --quick); the search
// for the highest rate uses runs of at most 5 s, and --quick takes fewer steps of it. --pause-ms
// is the runner's pause, taken three times in every exchange (default 0 here, so that the
// latencies are those of the schedule and the server alone); --io-threads goes on to the runner
// (default: its own, one loop per CPU it may use); --cpus N keeps the benchmark, the servers and
// the runner on the first N of the CPUs the benchmark may use.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DemoServer.h"

namespace {

namespace bench = corvane::bench;
namespace fs = std::filesystem;

constexpr int kTargets[] = {1'000, 5'000, 20'000};
// A rate holds when at least this share of its schedule went out and no more than
// kMostDropped of it was dropped.
constexpr double kHeldRatio = 0.99;
constexpr double kMostDropped = 0.01;
constexpr int kSearchStart = 10'000;
constexpr int kSearchCeiling = 10'000'000;  // the runner's highest --rate
constexpr int kSearchSeconds = 5;
// The pool for a rate: each request keeps its connection for its service time (well under a
// millisecond on loopback while the machine keeps up) and the runner's three pauses. Enough
// connections for 50 ms of arrivals lets the runner or the server be held up that long by the
// machine's other work without a request finding no free connection.
constexpr double kPoolSeconds = 0.05;
constexpr int kSmallestPool = 50;
// Descriptors a process needs besides its connections.
constexpr long kDescriptorMargin = 64;
// The stall demonstration.
constexpr int kStallMs = 1000;
constexpr int kStallRate = 1'000;
constexpr int kClosedUsers = 10;

struct Options {
  std::string runner = std::string(CORVANE_BIN_DIR) + "/corvane-run";
  int seconds = 30;
  bool secondsGiven = false;
  bool quick = false;
  int pauseMs = 0;
  int ioThreads = 0;  // 0: the runner's default
  int cpus = 0;       // 0: every CPU the benchmark may use
  std::string only;
};

Options options;
fs::path folder;

// The value of a line "  NAME   VALUE" of the runner's summary, or nothing.
std::optional<std::string> SummaryValue(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  " + name + "  ", 0) != 0) continue;
    const std::size_t value = line.find_first_not_of(' ', name.size() + 2);
    if (value != std::string::npos) return line.substr(value);
  }
  return std::nullopt;
}

std::optional<double> SummaryNumber(const std::string& output, const std::string& name) {
  const std::optional<std::string> value = SummaryValue(output, name);
  if (!value) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(value->c_str(), &end);
  if (end == value->c_str()) return std::nullopt;  // "–": no time was measured
  return number;
}

// What one run of corvane-run reported.
struct Figures {
  int status = -1;
  double wallSeconds = 0;
  long sent = -1;     // requests sent, answered or not; -1: no summary
  long dropped = -1;  // arrivals that found no free connection; -1: not an open-model run
  std::optional<double> serviceP99, serviceMax, intendedP99, intendedMax;  // ms
};

Figures Run(const std::vector<std::string>& command) {
  const bench::ProgramRun o =
      bench::RunProgram(command, {.outputPath = (folder / "stdout.txt").string()});
  Figures f;
  f.status = o.status;
  f.wallSeconds = o.wallSeconds;
  f.sent = static_cast<long>(SummaryNumber(o.output, "requests").value_or(-1));
  f.dropped = static_cast<long>(SummaryNumber(o.output, "dropped").value_or(-1));
  f.serviceP99 = SummaryNumber(o.output, "server p99");
  f.serviceMax = SummaryNumber(o.output, "server max");
  f.intendedP99 = SummaryNumber(o.output, "intended p99");
  f.intendedMax = SummaryNumber(o.output, "intended max");
  if (f.status != 0) {
    std::printf("  corvane-run exit %d after %.1f s\n", f.status, f.wallSeconds);
    std::fflush(stdout);
  }
  return f;
}

// corvane-run against the demo server on `port` with `users` users for `seconds`, an open
// model at `rate` when it is above 0. Dropped requests count as failed: the benchmark reads
// them from the summary instead of from the exit status.
std::vector<std::string> RunnerCommand(int port, int users, int seconds, int rate) {
  std::vector<std::string> command =
      bench::RunnerCommand(options.runner, port, users, 0, options.pauseMs);
  command.insert(command.end(),
                 {"--duration", std::to_string(seconds) + "s", "--max-errors", "100"});
  if (rate > 0) command.insert(command.end(), {"--rate", std::to_string(rate)});
  if (options.ioThreads > 0) {
    command.insert(command.end(), {"--io-threads", std::to_string(options.ioThreads)});
  }
  command.push_back(bench::RateRequestFile(folder));
  return command;
}

long DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 30;
  return static_cast<long>(limit.rlim_cur);
}

// Connections for an open-model run at `rate`, within what the open-file limit lets the runner
// and the server each hold.
int PoolFor(int rate) {
  const double holdSeconds = kPoolSeconds + 3 * options.pauseMs / 1000.0;
  const long wanted = std::max<long>(kSmallestPool, std::lround(std::ceil(rate * holdSeconds)));
  return static_cast<int>(std::min(wanted, DescriptorLimit() - kDescriptorMargin));
}

std::string Millis(const std::optional<double>& ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", *ms);
  return text;
}

double DroppedShare(const Figures& f) {
  const long scheduled = f.sent + std::max(0L, f.dropped);
  return scheduled > 0 ? static_cast<double>(std::max(0L, f.dropped)) / scheduled : 0;
}

bool Held(const Figures& f, int rate, int seconds) {
  return f.sent >= 0 && f.dropped >= 0 &&
         f.sent / static_cast<double>(seconds) >= kHeldRatio * rate &&
         DroppedShare(f) <= kMostDropped;
}

void PrintOpenHeading(const char* section) {
  std::printf("%s: %10s %6s %9s %8s %8s %11s %7s %12s %13s\n", section, "target/s", "pool", "sent",
              "dropped", "dropped%", "achieved/s", "ratio", "service p99", "intended p99");
}

// One line of an open-model table; `verdict` follows it when given.
void PrintOpenLine(const char* section, int rate, int pool, int seconds, const Figures& f,
                   const char* verdict = "") {
  const double achieved = f.sent < 0 ? 0 : f.sent / static_cast<double>(seconds);
  std::printf("%s: %10d %6d %9ld %8ld %7.2f%% %11.1f %7.4f %12s %13s%s%s\n", section, rate, pool,
              f.sent, f.dropped, 100 * DroppedShare(f), achieved, achieved / rate,
              Millis(f.serviceP99).c_str(), Millis(f.intendedP99).c_str(), *verdict ? "  " : "",
              verdict);
  std::fflush(stdout);
}

int RunSeconds() {
  return options.quick && !options.secondsGiven ? 5 : options.seconds;
}

void Rates(int port) {
  const int seconds = RunSeconds();
  std::printf("rates: open model, %d s a run, achieved = sent / %d s\n", seconds, seconds);
  PrintOpenHeading("rates");
  for (const int rate : kTargets) {
    const int pool = PoolFor(rate);
    PrintOpenLine("rates", rate, pool, seconds, Run(RunnerCommand(port, pool, seconds, rate)));
  }
}

// The verdict of one step of the search; prints its line.
bool TryRate(int port, int rate, int seconds) {
  const int pool = PoolFor(rate);
  const Figures f = Run(RunnerCommand(port, pool, seconds, rate));
  const bool held = Held(f, rate, seconds);
  PrintOpenLine("highest", rate, pool, seconds, f, held ? "held" : "not held");
  return held;
}

void Highest(int port) {
  const int seconds = std::min(kSearchSeconds, RunSeconds());
  const int halvings = options.quick ? 2 : 5;
  std::printf(
      "highest: %d s a run; a rate holds with achieved/target >= %.2f and at most %.0f%% "
      "dropped\n",
      seconds, kHeldRatio, 100 * kMostDropped);
  PrintOpenHeading("highest");
  int held = 0, failed = 0;
  for (int rate = kSearchStart; rate <= kSearchCeiling; rate *= 2) {
    if (!TryRate(port, rate, seconds)) {
      failed = rate;
      break;
    }
    held = rate;
  }
  if (failed == 0) {
    std::printf("highest: every rate up to %d/s held\n", held);
    std::fflush(stdout);
    return;
  }
  for (int step = 0; step < halvings; ++step) {
    // Steps of 100 a second are finer than one run on a shared machine can tell apart.
    const int rate = (held + failed) / 200 * 100;
    if (rate <= held || rate >= failed) break;
    (TryRate(port, rate, seconds) ? held : failed) = rate;
  }
  if (held == 0) {
    std::printf("highest: no rate held; the lowest tried, %d/s, did not\n", failed);
  } else {
    std::printf("highest: %d/s held over %d s; %d/s did not\n", held, seconds, failed);
  }
  std::fflush(stdout);
}

// Requests the demo server read that began a stall: every stallEvery-th.
long Stalls(long sent, int stallEvery) {
  return sent < 0 ? 0 : sent / stallEvery;
}

void Stall() {
  const int seconds = RunSeconds();
  // A stall every few seconds of the open schedule, so that a run sees several, and never
  // closer than two stall lengths, or the arrivals read during one stall would begin the next.
  // The closed run has its users' requests held once a stall: kClosedUsers of every
  // stallEvery, well under 1 % of them.
  const int period = std::max(2 * kStallMs / 1000, seconds / 6);
  const int stallEvery = kStallRate * period;
  const int pool = 2 * kStallRate * kStallMs / 1000;
  const std::vector<std::string> stallArguments = {"--no-control", "--stall-every",
                                                   std::to_string(stallEvery), "--stall-ms",
                                                   std::to_string(kStallMs)};
  std::printf("stall: the demo server stops answering for %d ms every %d requests; %d s a run\n",
              kStallMs, stallEvery, seconds);
  std::printf("stall: %-28s %9s %7s %12s %12s %13s %13s\n", "model", "requests", "stalls",
              "server p99", "server max", "intended p99", "intended max");
  const auto line = [&](const std::string& model, const Figures& f) {
    std::printf("stall: %-28s %9ld %7ld %12s %12s %13s %13s\n", model.c_str(), f.sent,
                Stalls(f.sent, stallEvery), Millis(f.serviceP99).c_str(),
                Millis(f.serviceMax).c_str(), Millis(f.intendedP99).c_str(),
                Millis(f.intendedMax).c_str());
    std::fflush(stdout);
  };
  // One run against a fresh stalling server, `users` users at `rate` (0: a closed run); its
  // line, or nothing when the server did not start.
  const auto stalled = [&](const std::string& model, int users,
                           int rate) -> std::optional<Figures> {
    corvane::test::DemoServer server(stallArguments);
    if (!server.running()) {
      std::printf("stall: the demo server with --stall-every did not start\n");
      return std::nullopt;
    }
    const Figures f = Run(RunnerCommand(server.port(), users, seconds, rate));
    line(model, f);
    return f;
  };
  const std::optional<Figures> closed =
      stalled("closed, " + std::to_string(kClosedUsers) + " users", kClosedUsers, 0);
  if (!closed) return;
  const std::optional<Figures> open = stalled(
      "open, " + std::to_string(kStallRate) + "/s, pool " + std::to_string(pool), pool, kStallRate);
  if (!open) return;
  const auto shows = [](const std::optional<double>& p99) {
    return p99 && *p99 >= kStallMs / 2.0 ? "yes" : "no";
  };
  std::printf(
      "stall: p99 at %d ms or more (the stall showing): closed %s; open service %s, intended "
      "%s; the open run dropped %ld\n",
      kStallMs / 2, shows(closed->serviceP99), shows(open->serviceP99), shows(open->intendedP99),
      open->dropped);
  std::fflush(stdout);
}

// The CPUs this process may run on (which may be fewer than the machine shows); with `keep`
// above 0, keeps the benchmark, and so every process it starts, on the first `keep` of them.
// Says what it found and chose, or why it could not.
bool ChooseCpus(int keep, std::string& text) {
  cpu_set_t allowed;
  if (!bench::AllowedCpus(allowed)) {
    text = std::string("the CPUs allowed are unknown: ") + std::strerror(errno);
    return keep == 0;
  }
  text = "CPUs allowed " + std::to_string(CPU_COUNT(&allowed)) + " (" +
         bench::CpuList(allowed, true) + ") of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         " online";
  if (keep == 0) return true;
  cpu_set_t chosen;
  if (!bench::KeepToFirstCpus(allowed, keep, chosen)) return false;
  text += ", kept to " + std::to_string(keep) + " (" + bench::CpuList(chosen, true) + ")";
  return true;
}

const char* const kUsage =
    "usage: bench_load_models [--quick] [--seconds N] [--only rates|highest|stall]\n"
    "                         [--runner PATH] [--pause-ms MS] [--io-threads N] [--cpus N]\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--quick") {
      options.quick = true;
    } else if (a == "--seconds" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, 3600, options.seconds);
      options.secondsGiven = true;
    } else if (a == "--only" && hasValue) {
      options.only = argv[++i];
      ok = options.only == "rates" || options.only == "highest" || options.only == "stall";
    } else if (a == "--runner" && hasValue) {
      options.runner = argv[++i];
    } else if (a == "--pause-ms" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 0, 1000, options.pauseMs);
    } else if (a == "--io-threads" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, 256, options.ioThreads);
    } else if (a == "--cpus" && hasValue) {
      ok = bench::ParseWhole(argv[++i], 1, CPU_SETSIZE, options.cpus);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (access(options.runner.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_load_models: %s is not a program\n", options.runner.c_str());
    return 2;
  }
  std::string cpus;
  if (!ChooseCpus(options.cpus, cpus)) {
    std::fprintf(stderr, "bench_load_models: cannot keep to %d CPUs: %s\n", options.cpus,
                 cpus.c_str());
    return 2;
  }
  // Before any server starts, so that the servers have the same limit. What it could not raise
  // shows in the limit printed below.
  bench::RaiseDescriptorLimit();
  const std::string ioThreads =
      options.ioThreads > 0 ? std::to_string(options.ioThreads) : "the runner's default";
  std::printf("runner %s, io-threads %s, pause %d ms, one RATE request; %s; open-file limit %ld\n",
              options.runner.c_str(), ioThreads.c_str(), options.pauseMs, cpus.c_str(),
              DescriptorLimit());
  std::fflush(stdout);

  folder = fs::temp_directory_path() / ("corvane-loads-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const auto wanted = [](const char* section) {
    return options.only.empty() || options.only == section;
  };
  int status = 0;
  if (wanted("rates") || wanted("highest")) {
    corvane::test::DemoServer server({"--no-control"});
    if (!server.running()) {
      std::fprintf(stderr, "bench_load_models: the demo server did not start\n");
      status = 1;
    } else {
      if (wanted("rates")) Rates(server.port());
      if (wanted("highest")) Highest(server.port());
    }
  }
  if (status == 0 && wanted("stall")) Stall();
  fs::remove_all(folder);
  return status;
}
