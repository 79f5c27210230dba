#include "report/StatisticsTable.h"

#include <cstdio>

#include "stats/RunStatistics.h"

namespace corvane::report {

double StatisticsRow::failedPercent() const {
  if (requests == 0) return 0.0;
  const std::uint64_t good = ok < requests ? ok : requests;
  return 100.0 * static_cast<double>(requests - good) / static_cast<double>(requests);
}

StatisticsRow RowOf(const stats::GroupStatistics& group, double seconds, std::string name) {
  StatisticsRow row;
  row.name = std::move(name);
  row.requests = group.planned;
  row.answered = group.answered;
  row.ok = group.ok;
  row.errors = group.errors;
  row.errorsByCode = group.errorsByCode;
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

std::string FormatMillis(std::int64_t micros) { return FormatMillis(static_cast<double>(micros)); }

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

std::string CodeLabel(const std::string& code) { return code.empty() ? "(none)" : code; }

std::string StatisticsText(const std::vector<StatisticsRow>& rows,
                           const std::vector<std::string>& codes) {
  std::string text = "Type\tRequests\tAnswered\tOK\tErrors";
  for (const std::string& code : codes) text += "\tError " + CodeLabel(code);
  text += "\tMin ms\tMean ms\tp50 ms\tp90 ms\tp95 ms\tp99 ms\tp99.9 ms\tMax ms\tReq/s\n";
  for (const StatisticsRow& r : rows) {
    text += r.name + '\t' + std::to_string(r.requests) + '\t' + std::to_string(r.answered) + '\t' +
            std::to_string(r.ok) + '\t' + std::to_string(r.errors);
    for (const std::string& code : codes) {
      const auto found = r.errorsByCode.find(code);
      text += '\t' + std::to_string(found == r.errorsByCode.end() ? 0 : found->second);
    }
    text += '\t' + FormatMillis(r.min);
    text += '\t' + FormatMillis(r.mean);
    for (std::int64_t v : {r.p50, r.p90, r.p95, r.p99, r.p999, r.max}) {
      text += '\t' + FormatMillis(v);
    }
    text += '\t' + FormatNumber(r.requestsPerSecond, 1) + '\n';
  }
  return text;
}

}  // namespace corvane::report
