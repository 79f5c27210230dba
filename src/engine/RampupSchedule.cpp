#include "engine/RampupSchedule.h"

#include <algorithm>

#include "engine/RunSettings.h"

namespace corvane {

std::optional<std::string> ValidateRampupSettings(const RampupSettings& s) {
  for (int users : {s.initialUsers, s.stepUsers, s.maximumUsers}) {
    if (users < 1 || users > kMaxRampupUsers) return RangeMessage(1, kMaxRampupUsers);
  }
  if (s.rampTimeMs < kMinRampTimeMs || s.rampTimeMs > kMaxRampTimeMs) {
    return RangeMessage(kMinRampTimeMs, kMaxRampTimeMs);
  }
  return std::nullopt;
}

std::vector<int> RampupStartCounts(int initialUsers, int stepUsers, int maximumUsers) {
  std::vector<int> counts{std::max(initialUsers, 0)};
  if (stepUsers < 1) return counts;
  for (int current = initialUsers; current < maximumUsers; current += stepUsers) {
    counts.push_back(std::min(stepUsers, maximumUsers - current));
  }
  return counts;
}

int RampupPausesPerStep(int rampTimeMs) {
  return rampTimeMs <= 0 ? 0 : (rampTimeMs + kRampupPauseMs - 1) / kRampupPauseMs;
}

}  // namespace corvane
