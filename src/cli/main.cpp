#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Cluster.h"
#include "cli/HeadlessRunner.h"
#include "cli/RunnerOptions.h"

namespace {
corvane::HeadlessRunner* runningRunner = nullptr;
void OnInterrupt(int) {
  if (runningRunner) runningRunner->requestAbort();
}
}  // namespace

int main(int argc, char** argv) {
  // Started by an MPI launcher, this process is one of several that share one run.
  corvane::JoinedCluster joined = corvane::JoinLaunchedCluster(argc, argv);
  if (!joined.error.empty()) {
    if (joined.saysError) std::cerr << "corvane-run: " << joined.error << '\n';
    return corvane::kExitUsage;
  }
  std::unique_ptr<corvane::Cluster> cluster = std::move(joined.cluster);
  // Only the first process of several speaks to the terminal.
  const bool speaks = !cluster || cluster->rank() == 0;
  const corvane::ParsedOptions parsed =
      corvane::ParseRunnerOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options || parsed.options->showHelp) {
    if (speaks && !parsed.options) {
      std::cerr << "corvane-run: " << parsed.error << "\n\n" << corvane::kRunnerUsage;
    } else if (speaks) {
      std::cout << corvane::kRunnerUsage;
    }
    if (cluster) cluster->leave(true);
    return parsed.options ? 0 : corvane::kExitUsage;
  }
  // A reader that went away (a closed pipe, a FIFO whose reader exited) is a failed write the
  // runner reports, never a signal that kills it with its results.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  {
    corvane::HeadlessRunner runner(*parsed.options, std::cout, std::cerr);
    if (cluster) runner.joinCluster(cluster.get());
    runningRunner = &runner;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    status = runner.run();
    runningRunner = nullptr;
    // A process that was lost may never join the others' ending: then this one leaves at once.
    if (cluster) cluster->leave(runner.leftCleanly());
  }
  return status;
}
