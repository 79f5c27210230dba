// Everything a run needs, read and validated by its owner before the run starts. The run
// works from this copy alone: a queue or a field changed during the run does not reach it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/LoadProfile.h"
#include "engine/QueuedRequest.h"
#include "engine/RampupSchedule.h"
#include "engine/RunSettings.h"

namespace corvane {

class DataFeed;

struct RunPlan {
  RunSettings settings;
  RampupSettings rampup;  // a rampup run when rampup.rampupEnabled is set
  // The checked queue rows, top to bottom; never empty.
  std::shared_ptr<const std::vector<QueuedRequest>> requests;
  // The pause taken three times in every exchange (part of every measured time).
  std::chrono::microseconds pause{2000};
  // Event-loop threads that carry the users; 0 gives one per core. Never more than the users.
  int ioThreads = 0;
  // Duration, arrival rate, think time, pacing and data file; the default is a closed run
  // that the iterations end.
  LoadProfile load;

  // Fills the requests' placeholders; null when the run has no data file.
  std::shared_ptr<DataFeed> data;

  bool rampupRun() const { return rampup.rampupEnabled; }
  // Why the load profile cannot run with the rest of the plan; nothing when it can.
  std::optional<std::string> loadProblem() const;
  // Users the run will start: the user count, or every user the rampup schedule starts.
  int plannedUsers() const;
  // Rows the run will create when every user starts: the progress indicator's range. 0 when a
  // duration or an arrival rate ends the run, whose rows are made as it goes.
  long plannedRows() const;
};

}  // namespace corvane
