// The statistics table of a run, as every view of it shows it: the window's statistics tab,
// the runner's summary, the HTML report and the JSON summary all take their figures from here,
// so they never disagree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::stats {
struct GroupStatistics;
struct StatisticsSnapshot;
}  // namespace corvane::stats

namespace corvane::report {

// One row: the whole run or one request type. Times are the server's times (from the request's
// last byte sent to the response's last byte received, without the tester's own pauses), in
// microseconds; they are all 0 when nothing was answered (`timed` is false then, and every view
// shows kNoTime instead). Answered counts the requests the server answered: a request that got
// no answer in time (TMO) or one whose answer could not be matched (OOS) is an error, never an
// answer.
struct StatisticsRow {
  std::string name;            // kTotalName for the whole run, else the request type
  std::uint64_t requests = 0;  // rows planned
  std::uint64_t answered = 0, ok = 0, errors = 0;
  std::map<std::string, std::uint64_t> errorsByCode;  // "" for a response without a code
  bool timed = false;
  std::int64_t min = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, p999 = 0, max = 0;
  double mean = 0;
  double requestsPerSecond = 0;  // answered over the run's seconds
  std::size_t foldedTypes = 0;   // the "other types" row: how many types it holds
  // Open model: requests of the schedule that found no free user and were never sent (not in
  // `requests`), and the latencies of the answered ones from their intended start, which hold
  // every wait before the send (coordinated omission corrected). `intendedTimed` is false
  // when there are none (a closed run).
  std::uint64_t dropped = 0;
  bool intendedTimed = false;
  std::int64_t intendedMin = 0, intendedP50 = 0, intendedP90 = 0, intendedP95 = 0, intendedP99 = 0,
               intendedP999 = 0, intendedMax = 0;
  double intendedMean = 0;

  std::uint64_t unanswered() const { return requests > answered ? requests - answered : 0; }
  // Requests that did not end OK (errors, unanswered and dropped): a count, and as a
  // percentage of the requests and the dropped ones together.
  std::uint64_t failed() const;
  double failedPercent() const;
  // Dropped as a percentage of the requests the schedule meant to send.
  double droppedPercent() const;
};

inline constexpr const char* kTotalName = "Total";
// What a time cell shows when its row has no answer.
inline constexpr const char* kNoTime = "\u2013";
// The headings of the time columns, in their order: min, mean, p50, p90, p95, p99, p99.9, max.
inline constexpr const char* kServerTimeHeadings[] = {
    "Server min ms", "Server mean ms", "Server p50 ms",   "Server p90 ms",
    "Server p95 ms", "Server p99 ms",  "Server p99.9 ms", "Server max ms"};
// An open-model table's columns of the latency from the intended start, after the server's.
inline constexpr const char* kIntendedTimeHeadings[] = {"Intended p50 ms", "Intended p95 ms",
                                                        "Intended p99 ms", "Intended max ms"};
inline constexpr const char* kDroppedHeading = "Dropped";
// What the two latencies measure, for notes and tooltips beside their columns.
inline constexpr const char* kServerTimeNote =
    "Server time (service time): from the request's last byte sent to the response's last byte "
    "received, without the tester's pauses.";
inline constexpr const char* kIntendedTimeNote =
    "Latency from the intended start: from the time the arrival schedule meant the request to "
    "start to the response's last byte received, so that every wait for a free connection and "
    "behind a stalled server counts for each request it held back.";
inline constexpr const char* kDroppedNote =
    "Requests of the arrival schedule that found no free connection: never sent, and counted as "
    "failed.";

StatisticsRow RowOf(const stats::GroupStatistics& group, double seconds, std::string name);

// The total row first, then one row per request type in the run's order. `seconds` is how long
// the run took (requests per second are answered / seconds; 0 when seconds is not positive).
std::vector<StatisticsRow> StatisticsRows(const stats::StatisticsSnapshot& snapshot,
                                          double seconds);

// Every error code answered in the run, in the order of the snapshot's codes.
std::vector<std::string> ErrorCodes(const stats::StatisticsSnapshot& snapshot);

// "12.345": microseconds as milliseconds with three decimals (microsecond resolution).
std::string FormatMillis(std::int64_t micros);
std::string FormatMillis(double micros);
// "1234.5": a rate or a percentage with `decimals` decimals.
std::string FormatNumber(double value, int decimals);
// How an error code is shown: the code, or "(none)" for a response without one.
std::string CodeLabel(const std::string& code);

// Which columns a table has beyond those of every run.
struct StatisticsColumns {
  // An open-model run's: Dropped, and the latencies from the intended start (Intended p50 ms …
  // Intended max ms). A closed run drops nothing and has no intended start.
  bool openModel = false;
  // Unanswered (requests without an answer), as the report shows it.
  bool unanswered = false;
  // What comes before an error code's label in its column's heading.
  std::string codePrefix = "Error ";
};

// The table's column headings: Type, Requests, Answered, OK, Errors, one column per error code
// in `codes` (its label after the prefix), Unanswered and Dropped when `columns` asks for them,
// then the server's times (Server min ms … Server max ms), the latencies from the intended
// start of an open-model run (Intended p50 ms … Intended max ms) and Req/s (answered requests
// per second).
std::vector<std::string> StatisticsHeadings(const std::vector<std::string>& codes,
                                            const StatisticsColumns& columns = {});
// A row's cells under those headings.
std::vector<std::string> StatisticsCells(const StatisticsRow& row,
                                         const std::vector<std::string>& codes,
                                         const StatisticsColumns& columns = {});

// The table as tab-separated text with a header line (for the clipboard and for pasting into a
// spreadsheet), in the columns above.
std::string StatisticsText(const std::vector<StatisticsRow>& rows,
                           const std::vector<std::string>& codes,
                           const StatisticsColumns& columns = {});

}  // namespace corvane::report
