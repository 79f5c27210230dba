// What the benchmarks that measure whole processes share: starting a program and taking its
// exit status, wall time, CPU time, peak memory and output; corvane-run's command line for a run
// against the demo server and its one-request file; the median of a round's figures; whole numbers
// from the command line; the open-file limit; keeping to some of the CPUs.
#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::bench {

// How RunProgram starts a program.
struct LaunchOptions {
  // The file that takes the program's standard output, read back once it has ended (a pipe would
  // need a reader while it runs); empty: /dev/null, and nothing is read back.
  std::string outputPath;
  bool withStandardError = false;  // its standard error goes to the same file
  // A program named without a slash is looked for in PATH (execvp) instead of in the current
  // folder (execv).
  bool searchPath = false;
};

// What a program did from its start to its end.
struct ProgramRun {
  // The exit status, or 128 + the signal that ended the program; -1 when it could not be
  // started or waited for. A program that cannot be executed exits with 127.
  int status = -1;
  int signal = 0;          // the signal that ended it, or 0
  double wallSeconds = 0;  // from just before the start to the end
  double cpuSeconds = 0;   // user and system time of the program and of every process it waited for
  double peakKiB = 0;      // peak resident memory, as its rusage says
  std::string output;      // what it wrote to LaunchOptions::outputPath
};

// Runs `command` (the program, then its arguments) and waits for its end.
ProgramRun RunProgram(const std::vector<std::string>& command, const LaunchOptions& options = {});

// corvane-run (at `runner`) against a server on loopback at `port`, with no progress line:
// `users` users of `iterations` iterations each, pausing `pauseMs` three times in every exchange.
// With `iterations` at 0 or below there is no --iterations, so that a run the caller gives a
// --duration is not also ended by a count of iterations. The caller adds its own options and
// the request file.
std::vector<std::string> RunnerCommand(const std::string& runner, int port, int users,
                                       int iterations, int pauseMs);

// The one request the benchmarks send: a rate query the demo server answers.
inline constexpr const char* kRateRequest = "RATE|CARRIER|ACME|SERVICE|GROUND|WEIGHT|12.5|";

// A request file in `folder` with kRateRequest as its one line, written when it is not there
// yet; its path.
std::string RateRequestFile(const std::filesystem::path& folder);

// The median of `values`; 0 when there are none.
double Median(std::vector<double> values);

// Reads `text` as a whole number from `low` to `high` into `value`; false, with `value` left as
// it was, when it is anything else.
bool ParseWhole(const char* text, int low, int high, int& value);

// Lifts the open-file soft limit of this process, and so of every process it starts, to the hard
// limit. As root, with `rootHard` above the hard limit, raises both to `rootHard` instead, and
// only when that is refused the soft one to the hard one. Says what could not be raised and why,
// or nothing.
std::string RaiseDescriptorLimit(rlim_t rootHard = 0);

// The CPUs this process may run on (which may be fewer than the machine shows); false, with
// errno saying why, when the system does not tell.
bool AllowedCpus(cpu_set_t& allowed);

// Keeps this process, and so every process it starts, on the first `count` CPUs of `allowed`,
// which it puts in `chosen`; false when `allowed` has fewer or the system refuses.
bool KeepToFirstCpus(const cpu_set_t& allowed, int count, cpu_set_t& chosen);

// The CPUs of a set in order, separated by commas; with `ranges`, neighbours as one range: "0-3,6".
std::string CpuList(const cpu_set_t& set, bool ranges);

}  // namespace corvane::bench
