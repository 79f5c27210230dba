// Figures of a finished run, computed once from the result store at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"

namespace corvane {

struct RunStatistics {
  long requests = 0;    // rows of the run
  long answered = 0;    // rows with a response (status 1 or 2)
  long ok = 0;          // answered with error code "000"
  long unanswered = 0;  // queued, sent or aborted at the end
  std::map<std::string, long> errorsByCode;  // answered with another code; "" for none
  // Response times of answered requests, in milliseconds.
  double minMs = 0, meanMs = 0, p50Ms = 0, p90Ms = 0, p95Ms = 0, p99Ms = 0, maxMs = 0;
  double wallSeconds = 0;
  double requestsPerSecond = 0;  // answered requests over the wall time

  long failed() const { return requests - ok; }
  // Share of failed requests in percent (0 for a run without requests).
  double failedPercent() const { return requests == 0 ? 0.0 : 100.0 * failed() / requests; }
};

// Milliseconds of a "%5.3f S" text; negative when the text holds no time.
double ResponseTimeMs(const std::string& responseTime);

RunStatistics ComputeStatistics(const std::vector<ResultRow>& rows, double wallSeconds);

// The nearest-rank percentile of sorted values (p in 0..100).
double Percentile(const std::vector<double>& sorted, double p);

}  // namespace corvane
