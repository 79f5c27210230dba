// Pass criteria of a run: "p95<20ms", "errors<0.5%", "SHIP:p99<50ms". Each threshold is read
// from its text once, before the run, and judged against the run's statistics table when the
// run is over, so that a pipeline can fail a run that was too slow as well as one that failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/StatisticsTable.h"

namespace corvane::report {

// What a threshold measures. Times are in microseconds: Min … Max are the server's times (the
// service time, from the request's last byte sent to its response's last byte received), and
// Intended… are an open-model run's latencies from each request's intended start (when the
// arrival schedule meant it to start), which also hold its waits for a free connection and
// behind a stalled server. Rps is in answered requests per second. FailedPercent and
// FailedCount count the requests that did not end OK (answered with an error code other than
// success, not answered at all, or dropped by the schedule), as a share of the requests the
// run meant to send or as a number; DroppedPercent and DroppedCount the requests of an
// open-model run's schedule that found no free connection and were never sent, likewise.
enum class ThresholdMetric {
  Min,
  Mean,
  P50,
  P90,
  P95,
  P99,
  P999,
  Max,
  Rps,
  FailedPercent,  // "errors<0.5%"
  FailedCount,    // "errors<=3"
  Answered,
  Requests,
  DroppedPercent,  // "dropped<1%"
  DroppedCount,    // "dropped==0"
  IntendedP50,
  IntendedP90,
  IntendedP95,
  IntendedP99,
  IntendedP999,
  IntendedMax,
};

enum class ThresholdComparison { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };

struct Threshold {
  std::string text;  // as written, for messages and reports
  std::string type;  // the request type it is for; empty for the whole run
  ThresholdMetric metric = ThresholdMetric::P95;
  ThresholdComparison comparison = ThresholdComparison::Less;
  double limit = 0;  // in the metric's unit: microseconds, per second, percent or a count
};

struct ParsedThreshold {
  std::optional<Threshold> threshold;
  std::string error;  // what cannot be read, when threshold is empty
};

// Reads `[TYPE:]METRIC OP NUMBER[UNIT]`, spaces allowed between the parts:
//   METRIC  min mean p50 p90 p95 p99 p99.9 max (the server's times, from the request's last
//           byte sent) and intended-p50 intended-p90 intended-p95 intended-p99
//           intended-p99.9 intended-max (an open-model run's latencies from the intended
//           start): times, with a unit: us or µs, ms, s;
//           rps (answered per second); errors (with % a share of the requests, without a
//           count); dropped (open model: with % a share of the requests the schedule meant to
//           send, without a count); answered, requests (counts); any case
//   OP      < <= > >= ==
//   TYPE    a request type as the run names it (the message text up to its first '|'),
//           case-sensitive; the threshold then judges that type's row alone
// The error names the part that is wrong: an unknown metric, a bad operator, a bad number, a
// time without a unit, a unit the metric does not take (% on anything but errors and
// dropped), a count that is not whole, a share above 100%.
ParsedThreshold ParseThreshold(std::string_view text);

struct ThresholdResult {
  Threshold threshold;
  bool held = false;
  // Whether there was a value to judge. A threshold for a request type the run did not have,
  // for a time when nothing of its row was answered, or for a latency from the intended start
  // in a run that measured none (a closed run), has none: it is crossed, and `message` says
  // why.
  bool measured = false;
  double value = 0;  // what the run measured, in the threshold's unit
  std::string message;
};

// Judges each threshold against the rows of StatisticsRows (the total row first). A threshold
// that cannot be measured counts as crossed, so that a pipeline never passes a run on a figure
// it did not see. A run whose answers have server times but no latency from the intended start
// was a closed run: an intended-… threshold has nothing to judge there.
std::vector<ThresholdResult> EvaluateThresholds(const std::vector<Threshold>& thresholds,
                                                const std::vector<StatisticsRow>& rows);

// True when every result held (also when there are none).
bool AllHeld(const std::vector<ThresholdResult>& results);

// The metric as written in thresholds ("p99.9", "errors", "rps", "intended-p99").
std::string MetricName(ThresholdMetric metric);
// "<", "<=", ">", ">=", "==".
std::string ComparisonText(ThresholdComparison comparison);
// A value of the metric with its unit: "12.345 ms", "0.50%", "1234.5/s", "3".
std::string FormatThresholdValue(ThresholdMetric metric, double value);
// "held" or "crossed".
const char* ResultWord(const ThresholdResult& result);
// What was measured: "12.345 ms", or the message when there was nothing to measure.
std::string MeasuredText(const ThresholdResult& result);

}  // namespace corvane::report
