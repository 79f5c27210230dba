// A run's summary as one JSON document, for pipelines: the settings, the outcome, the
// statistics rows with their error codes, the thresholds and the per-second series. Times are
// integers of microseconds in fields named "…_us"; a figure that was not measured (a time when
// nothing was answered) is null. Strings are escaped as JsonString does, so the document is
// valid UTF-8 JSON whatever a server sent.
//
// {"tester":"Corvane Stress Tester","settings":{…},"run":{…},"summary":{…},
//  "statistics":[{"type":"Total","total":true,"requests":…,"p95_us":…},…],
//  "error_codes":[{"code":"000","answered":…,…}],"thresholds":[…],"per_second":[…]}
//
// The settings hold "load", the run's load profile (model "open" or "closed", planned_ms,
// duration_ms, rate or stages, think time, pacing, data file and order); "run" holds
// "end_note", why the run ended before its time or iterations (the data file ran out), null
// when it did not. An open-model run's summary and statistics rows also hold "dropped",
// "dropped_percent" and "intended", its latencies from the intended start keyed as the
// server's times are ({"min_us":…,…,"max_us":…}); its seconds "dropped" and
// "intended_p50_us", "intended_p95_us", "intended_p99_us".
#pragma once

#include <string>
#include <vector>

#include "report/RunDescription.h"
#include "report/Thresholds.h"

namespace corvane::stats {
struct StatisticsSnapshot;
}

namespace corvane::report {

std::string SummaryJson(const RunDescription& run, const stats::StatisticsSnapshot& snapshot,
                        const std::vector<ThresholdResult>& thresholds = {});

}  // namespace corvane::report
