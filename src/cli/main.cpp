#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/HeadlessRunner.h"
#include "cli/RunnerOptions.h"

namespace {
corvane::HeadlessRunner* runningRunner = nullptr;
void OnInterrupt(int) {
  if (runningRunner) runningRunner->requestAbort();
}
}  // namespace

int main(int argc, char** argv) {
  const corvane::ParsedOptions parsed =
      corvane::ParseRunnerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "corvane-run: " << parsed.error << "\n\n" << corvane::kRunnerUsage;
    return corvane::kExitUsage;
  }
  if (parsed.options->showHelp) {
    std::cout << corvane::kRunnerUsage;
    return 0;
  }
  // A reader that went away (a closed pipe, a FIFO whose reader exited) is a failed write the
  // runner reports, never a signal that kills it with its results.
  std::signal(SIGPIPE, SIG_IGN);
  corvane::HeadlessRunner runner(*parsed.options, std::cout, std::cerr);
  runningRunner = &runner;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const int status = runner.run();
  runningRunner = nullptr;
  return status;
}
