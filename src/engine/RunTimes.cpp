#include "engine/RunTimes.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvane {

std::int64_t WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatClockTime(std::int64_t epochSeconds) {
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

namespace {
// A span that runs backwards (the wall clock was set back) shows as zero rather than as a
// negative time.
std::int64_t NonNegative(std::int64_t seconds) {
  return seconds < 0 ? 0 : seconds;
}
}  // namespace

std::string FormatSpanHms(std::int64_t seconds) {
  seconds = NonNegative(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
                static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string FormatSpanMs(std::int64_t seconds) {
  seconds = NonNegative(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>((seconds / 60) % 60),
                static_cast<int>(seconds % 60));
  return text;
}

std::string StartStatusText(std::int64_t runStartTime) {
  return "Start Time- " + FormatClockTime(runStartTime);
}

std::string RampupTailStatusText(std::int64_t runStartTime, int usersStarted, int usersPlanned,
                                 int usersRunning) {
  const std::string started =
      usersStarted >= usersPlanned
          ? "All " + std::to_string(usersStarted) + (usersStarted == 1 ? " user" : " users")
          : std::to_string(usersStarted) + " of " + std::to_string(usersPlanned) + " users";
  return StartStatusText(runStartTime) + "\t " + started + " started; " +
         std::to_string(usersRunning) + " still running...";
}

std::string SummaryStatusText(std::int64_t runStartTime, std::int64_t runEndTime) {
  return "Start Time- " + FormatClockTime(runStartTime) + "\t End Time- " +
         FormatClockTime(runEndTime) + "\t Time Taken- " + FormatSpanHms(runEndTime - runStartTime);
}

}  // namespace corvane
