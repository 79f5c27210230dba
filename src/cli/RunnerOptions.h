// Command line of the headless runner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/RampupSchedule.h"
#include "engine/RunSettings.h"

namespace corvane {

struct RunnerOptions {
  RunSettings settings;
  RampupSettings rampup;
  int pauseMs = 2;
  std::string logPath;    // --log: the CSV result log
  std::string jsonlPath;  // --jsonl: one JSON object per results row
  double maxErrorsPercent = 0;
  std::string requestFile;
  bool showHelp = false;
  bool progress = true;  // a progress bar when standard error is a terminal
};

struct ParsedOptions {
  std::optional<RunnerOptions> options;
  std::string error;  // why the command line is not usable
};

ParsedOptions ParseRunnerOptions(const std::vector<std::string>& arguments);

extern const char* const kRunnerUsage;

}  // namespace corvane
