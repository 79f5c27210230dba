// Process launching, corvane-run's command line and request file, medians, option parsing, the
// open-file limit and CPU affinity for the benchmarks that measure whole processes.
#include "BenchSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "RunnerProcess.h"

namespace corvane::bench {

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& command, const LaunchOptions& options) {
  // Everything the child needs is ready before the fork: between fork and exec it only opens,
  // duplicates and executes.
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const bool keep = !options.outputPath.empty();
  const char* const target = keep ? options.outputPath.c_str() : "/dev/null";
  const int flags = keep ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(target, flags, 0600);
    dup2(out, STDOUT_FILENO);
    if (options.withStandardError) dup2(out, STDERR_FILENO);
    if (options.searchPath) {
      execvp(argv[0], argv.data());
    } else {
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
    run.status = 128 + run.signal;
  }
  run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.peakKiB = static_cast<double>(usage.ru_maxrss);
  if (keep) run.output = corvane::test::ReadWholeFile(options.outputPath);
  return run;
}

std::vector<std::string> RunnerCommand(const std::string& runner, int port, int users,
                                       int iterations, int pauseMs) {
  std::vector<std::string> command = {
      runner,   "--no-progress",      "--host",  "127.0.0.1",
      "--port", std::to_string(port), "--users", std::to_string(users)};
  if (iterations > 0) command.insert(command.end(), {"--iterations", std::to_string(iterations)});
  command.insert(command.end(), {"--pause-ms", std::to_string(pauseMs)});
  return command;
}

std::string RateRequestFile(const std::filesystem::path& folder) {
  const std::string path = (folder / "rate.msg").string();
  if (!std::filesystem::exists(path)) {
    std::ofstream(path, std::ios::binary) << kRateRequest << "\r\n";
  }
  return path;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool ParseWhole(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

std::string RaiseDescriptorLimit(rlim_t rootHard) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::strerror(errno);
  std::string trouble;
  if (geteuid() == 0 && limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rootHard) {
    const rlimit raised{rootHard, rootHard};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return {};
    trouble = "the hard limit cannot be raised to " + std::to_string(rootHard) + " (" +
              std::strerror(errno) + ")";
  }
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    trouble += (trouble.empty() ? "" : ", ") + std::string("the soft limit cannot be raised (") +
               std::strerror(errno) + ")";
  }
  return trouble;
}

bool AllowedCpus(cpu_set_t& allowed) {
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0;
}

bool KeepToFirstCpus(const cpu_set_t& allowed, int count, cpu_set_t& chosen) {
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  return taken == count && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

std::string CpuList(const cpu_set_t& set, bool ranges) {
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (ranges && last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    if (last > cpu) list += "-" + std::to_string(last);
    cpu = last;
  }
  return list;
}

}  // namespace corvane::bench
