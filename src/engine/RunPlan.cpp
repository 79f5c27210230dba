#include "engine/RunPlan.h"

namespace corvane {

int RunPlan::plannedUsers() const {
  if (!rampupRun()) return settings.userCount;
  int users = 0;
  for (int count : RampupStartCounts(rampup.initialUsers, rampup.stepUsers, rampup.maximumUsers)) {
    users += count;
  }
  return users;
}

long RunPlan::plannedRows() const {
  if (load.rowsMadeAsItGoes()) return 0;
  const long perUser =
      static_cast<long>(settings.iterations) * static_cast<long>(requests ? requests->size() : 0);
  return perUser * plannedUsers();
}

}  // namespace corvane

namespace corvane {

std::optional<std::string> RunPlan::loadProblem() const {
  if (auto problem = ValidateLoadProfile(load)) return problem;
  if (load.openModel() && rampupRun()) {
    return "rampup and an arrival rate cannot go together: stages ramp the rate up and down";
  }
  if (load.openModel() && load.iterationsCap && settings.iterations < 1) {
    return "the iterations that cap the run must be at least 1";
  }
  return std::nullopt;
}

}  // namespace corvane
