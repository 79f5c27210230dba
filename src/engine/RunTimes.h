// Clock and span texts of a run, as the status line and the results rows show them.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// Wall-clock seconds since the epoch, the resolution at which run times are kept.
std::int64_t WallClockSeconds();

// "%H:%M:%S" of a local clock time.
std::string FormatClockTime(std::int64_t epochSeconds);

// "%H:%M:%S" of a span: hours within the day (days are not shown), minutes, seconds.
std::string FormatSpanHms(std::int64_t seconds);

// "%M:%S" of a span: minutes within the hour and seconds.
std::string FormatSpanMs(std::int64_t seconds);

// "Start Time- 10:15:02"
std::string StartStatusText(std::int64_t runStartTime);

// While the last users of a rampup run are still running after its schedule has started them:
// "Start Time- 10:15:02\t All 10 users started; 3 still running...", or "8 of 10 users started"
// when some could not be started.
std::string RampupTailStatusText(std::int64_t runStartTime, int usersStarted, int usersPlanned,
                                 int usersRunning);

// "Start Time- 10:15:02\t End Time- 10:15:09\t Time Taken- 00:00:07"
std::string SummaryStatusText(std::int64_t runStartTime, std::int64_t runEndTime);

}  // namespace corvane
