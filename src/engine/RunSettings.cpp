#include "engine/RunSettings.h"

#include <unistd.h>

namespace corvane {

std::string RangeMessage(long low, long high) {
  return "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) +
         ".";
}

std::optional<SettingsProblem> ValidateRunSettings(const RunSettings& s, int maxUsers) {
  if (s.host.size() > static_cast<std::size_t>(kMaxHostLength)) {
    return SettingsProblem{"host",
                           "Enter no more than " + std::to_string(kMaxHostLength) + " characters."};
  }
  if (s.port < kMinPort || s.port > kMaxPort) {
    return SettingsProblem{"port", RangeMessage(kMinPort, kMaxPort)};
  }
  if (s.iterations < 1 || s.iterations > kMaxIterations) {
    return SettingsProblem{"iterations", RangeMessage(1, kMaxIterations)};
  }
  if (s.userCount < 1 || s.userCount > maxUsers) {
    return SettingsProblem{"userCount", RangeMessage(1, maxUsers)};
  }
  if (s.connectTimeoutMs < 0 || s.connectTimeoutMs > kMaxTimeoutMs) {
    return SettingsProblem{"connectTimeoutMs", RangeMessage(0, kMaxTimeoutMs)};
  }
  if (s.exchangeTimeoutMs < 0 || s.exchangeTimeoutMs > kMaxTimeoutMs) {
    return SettingsProblem{"exchangeTimeoutMs", RangeMessage(0, kMaxTimeoutMs)};
  }
  return std::nullopt;
}

std::string DefaultHost() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "127.0.0.1";
  return name;
}

}  // namespace corvane
