// Command line of the headless runner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/LoadProfile.h"
#include "engine/RampupSchedule.h"
#include "engine/RunSettings.h"
#include "report/Thresholds.h"

namespace corvane {

struct RunnerOptions {
  RunSettings settings;
  RampupSettings rampup;
  int pauseMs = 2;
  int ioThreads = 0;  // --io-threads; 0 gives one per core
  // --duration, --rate, --stages, --think-ms, --pacing-ms, --data, --data-order, --data-wrap
  LoadProfile load;
  std::string loadProfilePath;  // --load-profile: the load settings from a "[Load]" file
  std::string logPath;          // --log: the CSV result log
  std::string jsonlPath;        // --jsonl: one JSON object per results row
  std::string reportPath;       // --report: the run's report as one HTML file
  std::string summaryJsonPath;  // --summary-json: the run's summary as JSON
  double maxErrorsPercent = 0;
  std::vector<report::Threshold> thresholds;  // --threshold, in the order given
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
