#include "report/StatisticsTable.h"

#include <cstdio>

#include "stats/RunStatistics.h"

namespace corvane::report {

std::uint64_t StatisticsRow::failed() const {
  const std::uint64_t good = ok < requests ? ok : requests;
  return requests + dropped - good;
}

double StatisticsRow::failedPercent() const {
  const std::uint64_t meant = requests + dropped;
  if (meant == 0) return 0.0;
  return 100.0 * static_cast<double>(failed()) / static_cast<double>(meant);
}

double StatisticsRow::droppedPercent() const {
  const std::uint64_t meant = requests + dropped;
  return meant == 0 ? 0.0 : 100.0 * static_cast<double>(dropped) / static_cast<double>(meant);
}

StatisticsRow RowOf(const stats::GroupStatistics& group, double seconds, std::string name) {
  StatisticsRow row;
  row.name = std::move(name);
  row.requests = group.planned;
  row.answered = group.answered;
  row.ok = group.ok;
  row.errors = group.errors;
  row.errorsByCode = group.errorsByCode;
  row.foldedTypes = group.foldedTypes;
  const stats::LatencyHistogram& h = group.latency;
  row.timed = h.count() > 0;
  if (row.timed) {
    row.min = h.min();
    row.mean = h.mean();
    row.p50 = h.percentile(50);
    row.p90 = h.percentile(90);
    row.p95 = h.percentile(95);
    row.p99 = h.percentile(99);
    row.p999 = h.percentile(99.9);
    row.max = h.max();
  }
  row.requestsPerSecond = seconds > 0 ? static_cast<double>(group.answered) / seconds : 0.0;
  row.dropped = group.dropped;
  const stats::LatencyHistogram& i = group.intended;
  row.intendedTimed = i.count() > 0;
  if (row.intendedTimed) {
    row.intendedMin = i.min();
    row.intendedMean = i.mean();
    row.intendedP50 = i.percentile(50);
    row.intendedP90 = i.percentile(90);
    row.intendedP95 = i.percentile(95);
    row.intendedP99 = i.percentile(99);
    row.intendedP999 = i.percentile(99.9);
    row.intendedMax = i.max();
  }
  return row;
}

std::vector<StatisticsRow> StatisticsRows(const stats::StatisticsSnapshot& snapshot,
                                          double seconds) {
  std::vector<StatisticsRow> rows;
  rows.reserve(snapshot.byType.size() + 1);
  rows.push_back(RowOf(snapshot.total, seconds, kTotalName));
  for (const stats::GroupStatistics& g : snapshot.byType) rows.push_back(RowOf(g, seconds, g.name));
  return rows;
}

std::vector<std::string> ErrorCodes(const stats::StatisticsSnapshot& snapshot) {
  std::vector<std::string> codes;
  for (const auto& [code, count] : snapshot.total.errorsByCode) {
    if (count > 0) codes.push_back(code);
  }
  return codes;
}

std::string FormatMillis(std::int64_t micros) {
  return FormatMillis(static_cast<double>(micros));
}

std::string FormatMillis(double micros) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", micros / 1000.0);
  return text;
}

std::string FormatNumber(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string CodeLabel(const std::string& code) {
  return code.empty() ? "(none)" : code;
}

std::vector<std::string> StatisticsHeadings(const std::vector<std::string>& codes,
                                            const StatisticsColumns& columns) {
  std::vector<std::string> headings = {"Type", "Requests", "Answered", "OK", "Errors"};
  for (const std::string& code : codes) headings.push_back(columns.codePrefix + CodeLabel(code));
  if (columns.unanswered) headings.push_back("Unanswered");
  if (columns.openModel) headings.push_back(kDroppedHeading);
  for (const char* time : kServerTimeHeadings) headings.push_back(time);
  if (columns.openModel) {
    for (const char* time : kIntendedTimeHeadings) headings.push_back(time);
  }
  headings.push_back("Req/s");
  return headings;
}

std::vector<std::string> StatisticsCells(const StatisticsRow& row,
                                         const std::vector<std::string>& codes,
                                         const StatisticsColumns& columns) {
  std::vector<std::string> cells = {row.name, std::to_string(row.requests),
                                    std::to_string(row.answered), std::to_string(row.ok),
                                    std::to_string(row.errors)};
  for (const std::string& code : codes) {
    const auto found = row.errorsByCode.find(code);
    cells.push_back(std::to_string(found == row.errorsByCode.end() ? 0 : found->second));
  }
  if (columns.unanswered) cells.push_back(std::to_string(row.unanswered()));
  if (columns.openModel) cells.push_back(std::to_string(row.dropped));
  // A row with nothing answered has no times: a dash, never a zero that reads as fast.
  cells.push_back(row.timed ? FormatMillis(row.min) : kNoTime);
  cells.push_back(row.timed ? FormatMillis(row.mean) : kNoTime);
  for (std::int64_t v : {row.p50, row.p90, row.p95, row.p99, row.p999, row.max}) {
    cells.push_back(row.timed ? FormatMillis(v) : kNoTime);
  }
  if (columns.openModel) {
    for (std::int64_t v : {row.intendedP50, row.intendedP95, row.intendedP99, row.intendedMax}) {
      cells.push_back(row.intendedTimed ? FormatMillis(v) : kNoTime);
    }
  }
  cells.push_back(FormatNumber(row.requestsPerSecond, 1));
  return cells;
}

std::string StatisticsText(const std::vector<StatisticsRow>& rows,
                           const std::vector<std::string>& codes,
                           const StatisticsColumns& columns) {
  auto line = [](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "\t" : "") + cells[i];
    return text + '\n';
  };
  std::string text = line(StatisticsHeadings(codes, columns));
  for (const StatisticsRow& row : rows) text += line(StatisticsCells(row, codes, columns));
  return text;
}

}  // namespace corvane::report
