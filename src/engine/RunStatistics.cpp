#include "engine/RunStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace corvane {

double ResponseTimeMs(const std::string& responseTime) {
  if (responseTime.empty()) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(responseTime.c_str(), &end);
  if (end == responseTime.c_str()) return -1;
  return std::round(seconds * 1000.0 * 1000.0) / 1000.0;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
  const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, double(sorted.size())));
  return sorted[index - 1];
}

RunStatistics ComputeStatistics(const std::vector<ResultRow>& rows, double wallSeconds) {
  RunStatistics s;
  std::vector<double> times;
  times.reserve(rows.size());
  for (const ResultRow& row : rows) {
    ++s.requests;
    const int status = row.record.status;
    if (status != kStatusAnsweredOk && status != kStatusAnsweredError) {
      ++s.unanswered;
      continue;
    }
    ++s.answered;
    if (status == kStatusAnsweredOk) {
      ++s.ok;
    } else {
      ++s.errorsByCode[row.record.errorCode];
    }
    if (const double ms = ResponseTimeMs(row.record.responseTime); ms >= 0) times.push_back(ms);
  }
  s.wallSeconds = wallSeconds;
  s.requestsPerSecond = wallSeconds > 0 ? s.answered / wallSeconds : 0;
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    s.minMs = times.front();
    s.maxMs = times.back();
    s.meanMs = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    s.p50Ms = Percentile(times, 50);
    s.p90Ms = Percentile(times, 90);
    s.p95Ms = Percentile(times, 95);
    s.p99Ms = Percentile(times, 99);
  }
  return s;
}

}  // namespace corvane
