// What a report says about a run besides its figures: where it went, how it was set up, when
// it ran and how it ended. The runner and the window both fill one from the Run they drove, so
// their reports show the same things in the same words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/LoadProfile.h"
#include "report/Thresholds.h"

namespace corvane {
class Run;
}

namespace corvane::report {

struct RunDescription {
  std::string host;
  int port = 0;
  int users = 0;  // the user count; for a rampup run, the users its schedule starts
  int iterations = 0;
  std::int64_t pauseMicros = 0;  // taken three times in every exchange
  bool connect = true;           // CONNECT before each user's requests
  bool disconnect = true;        // DISCONNECT after them
  int connectTimeoutMs = 0;      // 0: no limit
  int exchangeTimeoutMs = 0;     // 0: no limit

  bool rampup = false;
  int rampupInitialUsers = 0, rampupStepUsers = 0, rampupMaximumUsers = 0, rampupTimeMs = 0;
  std::vector<int> rampupSteps;  // users started at each point of the schedule (rampup only)

  // How long the run was to last, its arrival schedule (open model), think time, pacing and
  // data file; the default profile for a run that its users and iterations alone make.
  LoadProfile load;
  bool openModel() const { return load.openModel(); }

  std::int64_t startTime = 0;  // wall clock, seconds since the epoch; 0 when the run never began
  std::int64_t endTime = 0;    // likewise; 0 while the run goes on
  double seconds = 0;          // how long the run took: the base of every rate in the report
  std::string outcome;         // "Completed", "Aborted", "Not connected", "No socket", "Running"
  long requests = 0;           // rows the run created
  std::string statusText;      // the run's status line ("Start Time- …\t End Time- …")
  // Why the run ended before its time or its iterations were over (the data file ran out);
  // empty otherwise.
  std::string endNote;
  // Users that were not started (their requests are rows without an answer), and why, with how
  // many users each.
  int usersNotStarted = 0;
  std::vector<std::pair<std::string, int>> notStartedReasons;
  // The processes the run was spread over (1 unless an MPI launch started it on several).
  int processes = 1;
  // The share of failed requests a completed run may have and still pass, in percent.
  double maxErrorsPercent = 0;
};

// How a run ended, judged: whether it completed, and whether it passed.
struct Verdict {
  bool passed = false;
  std::string text;  // "Completed and passed", "Completed: 2 thresholds crossed", "Aborted", …
};
// The verdict on a run from its description, its total row and its thresholds: a completed run
// passes when its failed share is within maxErrorsPercent and every threshold held.
Verdict JudgeRun(const RunDescription& run, const StatisticsRow& total,
                 const std::vector<ThresholdResult>& thresholds);

// Describes `run`. `seconds` is how long the run took as its owner measured it (the runner
// passes the time it also divides its rates by); when it is 0 or less, the run's own duration is
// taken (from its start to the end of its last user).
RunDescription DescribeRun(const Run& run, double seconds = 0);

// "2024-05-01 10:15:02" in local time, as a report shows it; "" for 0.
std::string FormatDateTime(std::int64_t epochSeconds);
// "2024-05-01T10:15:02+0200" (ISO 8601 with the local offset), for machines; "" for 0.
std::string FormatIsoDateTime(std::int64_t epochSeconds);
// "7.25 s", "3 min 04.50 s", "1 h 02 min 03.00 s".
std::string FormatDuration(double seconds);

}  // namespace corvane::report
