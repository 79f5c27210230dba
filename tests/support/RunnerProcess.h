// The headless runner as a test meets it: a process started with arguments, whose output and
// exit status the test reads, and which may be sent a signal while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct RunnerOutcome {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out;  // standard output and standard error together
};

// Runs `corvane-run --no-progress ARGS` in a shell and waits for it; `shell` runs before it in
// the same shell (ulimit, trap). With a `pipe` (such as "| head -c 1"), its standard output
// goes into that pipe and only its standard error is returned; the status is the runner's own.
RunnerOutcome RunRunner(const std::string& args, const std::string& shell = "",
                        const std::string& pipe = "");

// Starts `corvane-run --no-progress ARGS` with its standard output and error in `outputFile`
// and returns at once. `prepare`, when given, runs in the child first; when it fails, the child
// exits with status 126 instead of running the runner.
pid_t StartRunnerProcess(const std::vector<std::string>& args, const std::string& outputFile,
                         const std::function<bool()>& prepare = {});

// The exit status of a process that ends within `limit`; one that does not is killed.
std::optional<int> ExitWithin(pid_t pid, std::chrono::milliseconds limit);

// What the system shows of a runner process while it runs: whether it runs corvane-run yet (until
// its exec, a child of StartRunnerProcess is a copy of the test), whether it has a file open, and
// how many bytes it has read so far from files, pipes and sockets together (-1 when the system
// does not say).
bool RunsRunner(pid_t pid);
bool HasOpen(pid_t pid, const std::string& path);
long long BytesRead(pid_t pid);

// Waits until `condition` holds, up to `limit` (generous, for a busy machine); whether it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The whole of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace corvane::test
