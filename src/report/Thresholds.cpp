#include "report/Thresholds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvane::report {

namespace {

// Errors and Dropped are counts that also take % for a share.
enum class Kind { Time, Rate, Errors, Dropped, Count };

struct MetricEntry {
  const char* name;
  ThresholdMetric metric;
  Kind kind;
};

constexpr std::array kMetrics{
    MetricEntry{"min", ThresholdMetric::Min, Kind::Time},
    MetricEntry{"mean", ThresholdMetric::Mean, Kind::Time},
    MetricEntry{"p50", ThresholdMetric::P50, Kind::Time},
    MetricEntry{"p90", ThresholdMetric::P90, Kind::Time},
    MetricEntry{"p95", ThresholdMetric::P95, Kind::Time},
    MetricEntry{"p99", ThresholdMetric::P99, Kind::Time},
    MetricEntry{"p99.9", ThresholdMetric::P999, Kind::Time},
    MetricEntry{"max", ThresholdMetric::Max, Kind::Time},
    MetricEntry{"rps", ThresholdMetric::Rps, Kind::Rate},
    MetricEntry{"errors", ThresholdMetric::FailedCount, Kind::Errors},
    MetricEntry{"answered", ThresholdMetric::Answered, Kind::Count},
    MetricEntry{"requests", ThresholdMetric::Requests, Kind::Count},
    MetricEntry{"dropped", ThresholdMetric::DroppedCount, Kind::Dropped},
    MetricEntry{"intended-p50", ThresholdMetric::IntendedP50, Kind::Time},
    MetricEntry{"intended-p90", ThresholdMetric::IntendedP90, Kind::Time},
    MetricEntry{"intended-p95", ThresholdMetric::IntendedP95, Kind::Time},
    MetricEntry{"intended-p99", ThresholdMetric::IntendedP99, Kind::Time},
    MetricEntry{"intended-p99.9", ThresholdMetric::IntendedP999, Kind::Time},
    MetricEntry{"intended-max", ThresholdMetric::IntendedMax, Kind::Time},
};

constexpr const char* kMetricList =
    "min, mean, p50, p90, p95, p99, p99.9, max, rps, errors, answered, requests, dropped or "
    "intended-p50 ... intended-max";

// The shares that % turns a count into.
constexpr const char* kPercentOnlyFits =
    "a percentage only fits errors and dropped, shares of the requests";

Kind KindOf(ThresholdMetric metric) {
  if (metric == ThresholdMetric::FailedPercent) return Kind::Errors;
  if (metric == ThresholdMetric::DroppedPercent) return Kind::Dropped;
  for (const MetricEntry& m : kMetrics) {
    if (m.metric == metric) return m.kind;
  }
  return Kind::Count;
}

struct Unit {
  const char* name;
  double micros;
};
// "µs" as MICRO SIGN and as GREEK SMALL LETTER MU, which look the same.
constexpr std::array kTimeUnits{Unit{"us", 1}, Unit{"\xC2\xB5s", 1}, Unit{"\xCE\xBCs", 1},
                                Unit{"ms", 1000}, Unit{"s", 1'000'000}};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsOperatorChar(char c) {
  return c == '<' || c == '>' || c == '=' || c == '!';
}

ParsedThreshold Fail(std::string error) {
  return ParsedThreshold{std::nullopt, std::move(error)};
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

}  // namespace

ParsedThreshold ParseThreshold(std::string_view text) {
  Threshold t;
  t.text = std::string(Trim(text));
  std::string_view rest = t.text;
  if (rest.empty()) return Fail("the threshold is empty");

  // The request type, when there is one, ends at the last ':' (no metric or limit holds one).
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    t.type = std::string(Trim(rest.substr(0, colon)));
    if (t.type.empty()) return Fail("no request type before ':'");
    rest = Trim(rest.substr(colon + 1));
  }

  // The metric: letters, digits, dots and dashes ("p99.9", "intended-p99").
  std::size_t at = 0;
  while (at < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[at])) ||
                              rest[at] == '.' || rest[at] == '-')) {
    ++at;
  }
  const std::string_view metricText = rest.substr(0, at);
  if (metricText.empty()) {
    return Fail("no metric before " + Quoted(rest) + " (use " + kMetricList + ")");
  }
  const std::string metricName = Lower(metricText);
  const auto known = std::find_if(kMetrics.begin(), kMetrics.end(),
                                  [&](const MetricEntry& m) { return metricName == m.name; });
  if (known == kMetrics.end()) {
    return Fail("unknown metric " + Quoted(metricText) + " (use " + kMetricList + ")");
  }
  t.metric = known->metric;

  // The comparison.
  rest = Trim(rest.substr(at));
  std::size_t opLength = 0;
  while (opLength < rest.size() && IsOperatorChar(rest[opLength])) ++opLength;
  const std::string_view op = rest.substr(0, opLength);
  if (op.empty()) {
    return Fail((rest.empty()
                     ? "no comparison after " + Quoted(metricText)
                     : "no comparison after " + Quoted(metricText) + " but " + Quoted(rest)) +
                " (use <, <=, >, >= or ==)");
  }
  if (op == "<") {
    t.comparison = ThresholdComparison::Less;
  } else if (op == "<=") {
    t.comparison = ThresholdComparison::LessOrEqual;
  } else if (op == ">") {
    t.comparison = ThresholdComparison::Greater;
  } else if (op == ">=") {
    t.comparison = ThresholdComparison::GreaterOrEqual;
  } else if (op == "==") {
    t.comparison = ThresholdComparison::Equal;
  } else {
    return Fail("bad operator " + Quoted(op) + " (use <, <=, >, >= or ==)");
  }

  // The number: digits with an optional fraction, nothing else (no sign, exponent or "inf").
  rest = Trim(rest.substr(opLength));
  std::size_t digits = 0;
  while (digits < rest.size() &&
         (std::isdigit(static_cast<unsigned char>(rest[digits])) || rest[digits] == '.')) {
    ++digits;
  }
  const std::string_view number = rest.substr(0, digits);
  const std::string_view unit = Trim(rest.substr(digits));
  if (number.empty()) {
    return Fail(rest.empty() ? "no number after " + Quoted(op)
                             : "bad number " + Quoted(rest) + " (write digits, such as 20 or 1.5)");
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() ||
      std::count(number.begin(), number.end(), '.') > 1 || number.front() == '.' ||
      number.back() == '.') {
    return Fail("bad number " + Quoted(number) + " (write digits, such as 20 or 1.5)");
  }

  // The unit, which the metric decides.
  switch (known->kind) {
    case Kind::Time: {
      if (unit.empty()) {
        return Fail(std::string(known->name) + " is a time: give it a unit (us, ms or s)");
      }
      const std::string unitName = Lower(unit);
      const auto u = std::find_if(kTimeUnits.begin(), kTimeUnits.end(),
                                  [&](const Unit& x) { return unitName == x.name; });
      if (u == kTimeUnits.end()) {
        return Fail(unit == "%" ? kPercentOnlyFits
                                : "unknown unit " + Quoted(unit) + " for a time (use us, ms or s)");
      }
      t.limit = value * u->micros;
      break;
    }
    case Kind::Rate:
      if (unit == "%") return Fail(kPercentOnlyFits);
      if (!unit.empty() && unit != "/s") {
        return Fail("rps is answered requests per second: it takes a plain number, not " +
                    Quoted(unit));
      }
      t.limit = value;
      break;
    case Kind::Errors:
    case Kind::Dropped:
      if (unit == "%") {
        if (value > 100) return Fail("a share of the requests is at most 100%");
        t.metric = known->kind == Kind::Errors ? ThresholdMetric::FailedPercent
                                               : ThresholdMetric::DroppedPercent;
        t.limit = value;
        break;
      }
      [[fallthrough]];
    case Kind::Count:
      if (unit == "%") return Fail(kPercentOnlyFits);
      if (!unit.empty()) {
        return Fail(std::string(known->name) + " is a count: it takes no unit " + Quoted(unit) +
                    (known->kind != Kind::Count
                         ? std::string(" (") + known->name + " takes % for a share)"
                         : std::string()));
      }
      if (number.find('.') != std::string_view::npos) {
        return Fail(std::string(known->name) + " is a count: give a whole number, not " +
                    Quoted(number));
      }
      t.limit = value;
      break;
  }
  // Digits alone can still make a number too large to hold, or to judge once in microseconds.
  if (!std::isfinite(t.limit)) {
    return Fail("bad number " + Quoted(number) + " (too large)");
  }
  return ParsedThreshold{std::move(t), {}};
}

namespace {

bool Compare(double value, ThresholdComparison comparison, double limit) {
  switch (comparison) {
    case ThresholdComparison::Less:
      return value < limit;
    case ThresholdComparison::LessOrEqual:
      return value <= limit;
    case ThresholdComparison::Greater:
      return value > limit;
    case ThresholdComparison::GreaterOrEqual:
      return value >= limit;
    case ThresholdComparison::Equal:
      return value == limit;
  }
  return false;
}

double ValueOf(const StatisticsRow& row, ThresholdMetric metric) {
  switch (metric) {
    case ThresholdMetric::Min:
      return static_cast<double>(row.min);
    case ThresholdMetric::Mean:
      return row.mean;
    case ThresholdMetric::P50:
      return static_cast<double>(row.p50);
    case ThresholdMetric::P90:
      return static_cast<double>(row.p90);
    case ThresholdMetric::P95:
      return static_cast<double>(row.p95);
    case ThresholdMetric::P99:
      return static_cast<double>(row.p99);
    case ThresholdMetric::P999:
      return static_cast<double>(row.p999);
    case ThresholdMetric::Max:
      return static_cast<double>(row.max);
    case ThresholdMetric::Rps:
      return row.requestsPerSecond;
    case ThresholdMetric::FailedPercent:
      return row.failedPercent();
    case ThresholdMetric::FailedCount:
      return static_cast<double>(row.failed());
    case ThresholdMetric::Answered:
      return static_cast<double>(row.answered);
    case ThresholdMetric::Requests:
      return static_cast<double>(row.requests);
    case ThresholdMetric::DroppedPercent:
      return row.droppedPercent();
    case ThresholdMetric::DroppedCount:
      return static_cast<double>(row.dropped);
    case ThresholdMetric::IntendedP50:
      return static_cast<double>(row.intendedP50);
    case ThresholdMetric::IntendedP90:
      return static_cast<double>(row.intendedP90);
    case ThresholdMetric::IntendedP95:
      return static_cast<double>(row.intendedP95);
    case ThresholdMetric::IntendedP99:
      return static_cast<double>(row.intendedP99);
    case ThresholdMetric::IntendedP999:
      return static_cast<double>(row.intendedP999);
    case ThresholdMetric::IntendedMax:
      return static_cast<double>(row.intendedMax);
  }
  return 0;
}

bool IsIntended(ThresholdMetric metric) {
  switch (metric) {
    case ThresholdMetric::IntendedP50:
    case ThresholdMetric::IntendedP90:
    case ThresholdMetric::IntendedP95:
    case ThresholdMetric::IntendedP99:
    case ThresholdMetric::IntendedP999:
    case ThresholdMetric::IntendedMax:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<ThresholdResult> EvaluateThresholds(const std::vector<Threshold>& thresholds,
                                                const std::vector<StatisticsRow>& rows) {
  std::vector<ThresholdResult> results;
  results.reserve(thresholds.size());
  for (const Threshold& t : thresholds) {
    ThresholdResult r;
    r.threshold = t;
    // The total row is first; a type's row is found by its name among the others, so that a
    // request type that happens to be called "Total" is still its own row.
    const auto row = t.type.empty()
                         ? rows.begin()
                         : std::find_if(rows.begin() + (rows.empty() ? 0 : 1), rows.end(),
                                        [&](const StatisticsRow& x) { return x.name == t.type; });
    const bool intended = IsIntended(t.metric);
    if (row == rows.end()) {
      r.message = "no " + t.type + " requests in the run";
    } else if (intended && !rows.front().intendedTimed && rows.front().timed) {
      // Answers with server times and not one with an intended start: not an open-model run.
      r.message =
          "the run has no latency from the intended start: it is a figure of the open model "
          "(use --rate or --stages)";
    } else if (KindOf(t.metric) == Kind::Time && !(intended ? row->intendedTimed : row->timed)) {
      r.message = t.type.empty() ? "no response times: nothing was answered"
                                 : "no response times: no " + t.type + " request was answered";
    } else {
      r.measured = true;
      r.value = ValueOf(*row, t.metric);
      r.held = Compare(r.value, t.comparison, t.limit);
    }
    results.push_back(std::move(r));
  }
  return results;
}

bool AllHeld(const std::vector<ThresholdResult>& results) {
  return std::all_of(results.begin(), results.end(),
                     [](const ThresholdResult& r) { return r.held; });
}

std::string MetricName(ThresholdMetric metric) {
  if (metric == ThresholdMetric::FailedPercent) return "errors";
  if (metric == ThresholdMetric::DroppedPercent) return "dropped";
  for (const auto& m : kMetrics) {
    if (m.metric == metric) return m.name;
  }
  return {};
}

std::string ComparisonText(ThresholdComparison comparison) {
  switch (comparison) {
    case ThresholdComparison::Less:
      return "<";
    case ThresholdComparison::LessOrEqual:
      return "<=";
    case ThresholdComparison::Greater:
      return ">";
    case ThresholdComparison::GreaterOrEqual:
      return ">=";
    case ThresholdComparison::Equal:
      return "==";
  }
  return {};
}

std::string FormatThresholdValue(ThresholdMetric metric, double value) {
  switch (KindOf(metric)) {
    case Kind::Time:
      return FormatMillis(value) + " ms";
    case Kind::Rate:
      return FormatNumber(value, 1) + "/s";
    case Kind::Errors:
    case Kind::Dropped:
      if (metric == ThresholdMetric::FailedPercent || metric == ThresholdMetric::DroppedPercent) {
        return FormatNumber(value, 2) + "%";
      }
      [[fallthrough]];
    case Kind::Count:
      break;
  }
  return FormatNumber(value, 0);
}

const char* ResultWord(const ThresholdResult& result) {
  return result.held ? "held" : "crossed";
}

std::string MeasuredText(const ThresholdResult& result) {
  return result.measured ? FormatThresholdValue(result.threshold.metric, result.value)
                         : result.message;
}

}  // namespace corvane::report
