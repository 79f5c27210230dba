// A run's report as one HTML file that stands on its own: the settings, the summary, the
// statistics table, the thresholds and charts over time, with its styles and charts (inline SVG)
// inside the file. It loads nothing from anywhere (its content security policy forbids it), so
// it can be mailed, archived or opened on a machine without network.
//
// Typical use, from the runner or the window once a run is over:
//
//   const auto snapshot = run.statistics().snapshot();
//   const auto description = report::DescribeRun(run, seconds);
//   const auto rows = report::StatisticsRows(snapshot, description.seconds);
//   const auto results = report::EvaluateThresholds(thresholds, rows);  // optional
//   if (auto error = report::WriteReportFile(path, report::HtmlReport(description, snapshot,
//                                                                     results))) {
//     // tell the user *error
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/RunDescription.h"
#include "report/Thresholds.h"

namespace corvane::stats {
struct StatisticsSnapshot;
}

namespace corvane::report {

// The report of a run. Every figure comes from the snapshot through StatisticsRows (rates over
// run.seconds); `thresholds` are shown when there are any. Text from outside the tester
// (request types, error codes, the host) is escaped.
std::string HtmlReport(const RunDescription& run, const stats::StatisticsSnapshot& snapshot,
                       const std::vector<ThresholdResult>& thresholds = {});

// `text` as HTML character data or attribute value: & < > " ' as references, and every byte
// that is not part of well-formed UTF-8, every control character other than tab and line feed,
// as U+FFFD, so that the page is valid UTF-8 whatever a server sent.
std::string HtmlEscape(std::string_view text);

// Writes `content` to `path` so that the old file is replaced only once the new one is complete
// and on disk (a temporary file beside it, renamed over it); an error text naming the file and
// the reason when it cannot be written, and then the old file is as it was.
std::optional<std::string> WriteReportFile(const std::string& path, const std::string& content);

}  // namespace corvane::report
