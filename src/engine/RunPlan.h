// Everything a run needs, read and validated by its owner before the run starts. The run
// works from this copy alone: a queue or a field changed during the run does not reach it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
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

  // One part of a run spread over several processes: its users are numbered from firstUser,
  // and of the open model's one schedule it takes arrivals arrivalOffset, arrivalOffset +
  // arrivalStride, ... Once its connections are open (a rampup run: before it starts), the
  // control thread asks startGate whether to begin, which lets every process start together;
  // false ends the run before it begins. A stop request ends the wait.
  int firstUser = 1;
  std::uint64_t arrivalOffset = 0;
  std::uint64_t arrivalStride = 1;
  std::function<bool(std::stop_token)> startGate;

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
