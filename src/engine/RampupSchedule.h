// Rampup mode: users are started in steps instead of all at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct RampupSettings {
  bool rampupEnabled = false;
  int initialUsers = 1;
  int stepUsers = 1;
  int maximumUsers = 10;
  int rampTimeMs = 1000;
};

inline constexpr int kMaxRampupUsers = 1000;
inline constexpr int kMinRampTimeMs = 100;
inline constexpr int kMaxRampTimeMs = 1000000;
// The waits between steps are cut into pauses of this length, after each of which the owner
// handles its events and refreshes the results.
inline constexpr int kRampupPauseMs = 100;

// Message for the first value out of range, or nothing.
std::optional<std::string> ValidateRampupSettings(const RampupSettings& settings);

// How many users start at each point of the schedule: the initial users at once (all of them,
// even above the maximum), then after each ramp time a step, never past the maximum.
// 1, 4, 10 gives 1, 4, 4, 1.
std::vector<int> RampupStartCounts(int initialUsers, int stepUsers, int maximumUsers);

// Pauses of kRampupPauseMs that make up one ramp time (150 ms gives two).
int RampupPausesPerStep(int rampTimeMs);

}  // namespace corvane
