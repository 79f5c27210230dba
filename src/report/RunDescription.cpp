#include "report/RunDescription.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/RampupSchedule.h"
#include "engine/Run.h"

namespace corvane::report {

namespace {

const char* OutcomeText(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::None:
      return "Running";
    case RunOutcome::Completed:
      return "Completed";
    case RunOutcome::Aborted:
      return "Aborted";
    case RunOutcome::NotConnected:
      return "Not connected";
    case RunOutcome::SocketFailed:
      return "No socket";
  }
  return "";
}

std::string FormatLocal(std::int64_t epochSeconds, const char* format) {
  if (epochSeconds == 0) return {};
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

RunDescription DescribeRun(const Run& run, double seconds) {
  const RunPlan& plan = run.plan();
  RunDescription d;
  d.host = plan.settings.host;
  d.port = plan.settings.port;
  d.users = plan.plannedUsers();
  d.iterations = plan.settings.iterations;
  d.pauseMicros = plan.pause.count();
  d.connect = plan.settings.prefixConnect;
  d.disconnect = plan.settings.suffixDisconnect;
  d.connectTimeoutMs = plan.settings.connectTimeoutMs;
  d.exchangeTimeoutMs = plan.settings.exchangeTimeoutMs;
  d.rampup = plan.rampupRun();
  if (d.rampup) {
    const RampupSettings& r = plan.rampup;
    d.rampupInitialUsers = r.initialUsers;
    d.rampupStepUsers = r.stepUsers;
    d.rampupMaximumUsers = r.maximumUsers;
    d.rampupTimeMs = r.rampTimeMs;
    d.rampupSteps = RampupStartCounts(r.initialUsers, r.stepUsers, r.maximumUsers);
  }
  d.load = plan.load;
  d.startTime = run.startTime();
  d.endTime = run.endTime();
  d.outcome = OutcomeText(run.outcome());
  d.requests = run.rowsCreated();
  d.statusText = run.statusText();
  d.endNote = run.endNote();
  d.usersNotStarted = run.usersNotStarted();
  d.notStartedReasons = run.notStartedReasons();

  // The run's own measure of its time, from its start to the end of its last user, on the
  // steady clock.
  d.seconds = seconds > 0 ? seconds : static_cast<double>(run.durationMicros()) / 1e6;
  return d;
}

Verdict JudgeRun(const RunDescription& run, const StatisticsRow& total,
                 const std::vector<ThresholdResult>& thresholds) {
  Verdict verdict;
  if (run.outcome != "Completed") {
    verdict.text = run.outcome;
    return verdict;
  }
  std::vector<std::string> faults;
  const double failed = total.failedPercent();
  if (failed > run.maxErrorsPercent) {
    char text[160];
    std::snprintf(text, sizeof text, "%.2f%% of the requests failed (%.2f%% allowed)", failed,
                  run.maxErrorsPercent);
    faults.push_back(text);
  }
  const auto crossed = std::count_if(thresholds.begin(), thresholds.end(),
                                     [](const ThresholdResult& r) { return !r.held; });
  if (crossed > 0) {
    faults.push_back(std::to_string(crossed) + (crossed == 1 ? " threshold" : " thresholds") +
                     " crossed");
  }
  verdict.passed = faults.empty();
  if (verdict.passed) {
    verdict.text = "Completed and passed";
  } else {
    verdict.text = "Completed: " + faults.front();
    if (faults.size() > 1) verdict.text += "; " + faults.back();
  }
  return verdict;
}

std::string FormatDateTime(std::int64_t epochSeconds) {
  return FormatLocal(epochSeconds, "%Y-%m-%d %H:%M:%S");
}

std::string FormatIsoDateTime(std::int64_t epochSeconds) {
  return FormatLocal(epochSeconds, "%Y-%m-%dT%H:%M:%S%z");
}

std::string FormatDuration(double seconds) {
  // Rounded first, so that 59.999 s reads "1 min 00.00 s" rather than "60.00 s".
  seconds = seconds > 0 ? std::round(seconds * 100) / 100 : 0;
  const long whole = static_cast<long>(seconds);
  const double fraction = seconds - static_cast<double>(whole - whole % 60);
  char text[64];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld min %05.2f s", whole / 60, fraction);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min %05.2f s", whole / 3600, whole / 60 % 60,
                  fraction);
  }
  return text;
}

}  // namespace corvane::report
