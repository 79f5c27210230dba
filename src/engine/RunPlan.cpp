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
  const long perUser =
      static_cast<long>(settings.iterations) * static_cast<long>(requests ? requests->size() : 0);
  return perUser * plannedUsers();
}

}  // namespace corvane
