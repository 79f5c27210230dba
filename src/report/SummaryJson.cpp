#include "report/SummaryJson.h"

#include <cmath>
#include <cstdio>

#include "engine/LoadProfile.h"
#include "files/ResultJsonLines.h"
#include "report/RunDescription.h"
#include "report/StatisticsTable.h"
#include "stats/RunStatistics.h"

namespace corvane::report {

namespace {

constexpr const char* kServerTimeMeaning =
    "server time: from the request's last byte sent to the response's last byte received, "
    "without the tester's pauses";
constexpr const char* kIntendedTimeMeaning =
    "latency from the intended start: from the time the arrival schedule meant the request to "
    "start to the response's last byte received, every wait for a free connection included";

// Builds one JSON object or array, with commas where they belong.
class JsonWriter {
 public:
  JsonWriter& beginObject(const char* key = nullptr) { return open(key, '{'); }
  JsonWriter& beginArray(const char* key = nullptr) { return open(key, '['); }
  JsonWriter& end(char closing) {
    text_ += closing;
    first_ = false;
    return *this;
  }
  JsonWriter& endObject() { return end('}'); }
  JsonWriter& endArray() { return end(']'); }

  JsonWriter& string(const char* key, const std::string& value) {
    return raw(key, JsonString(value));
  }
  JsonWriter& integer(const char* key, std::int64_t value) {
    return raw(key, std::to_string(value));
  }
  JsonWriter& unsignedInteger(const char* key, std::uint64_t value) {
    return raw(key, std::to_string(value));
  }
  // A finite number with up to `decimals` decimals; null otherwise.
  JsonWriter& number(const char* key, double value, int decimals = 3) {
    if (!std::isfinite(value)) return raw(key, "null");
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return raw(key, text);
  }
  JsonWriter& boolean(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
  JsonWriter& null(const char* key) { return raw(key, "null"); }

  // The value as it is, already JSON.
  JsonWriter& raw(const char* key, const std::string& json) {
    separate(key);
    text_ += json;
    first_ = false;
    return *this;
  }
  // The same with a key from outside (an error code may hold any byte, NUL included).
  JsonWriter& rawAt(const std::string& key, const std::string& json) {
    separate(nullptr);
    text_ += JsonString(key) + ':' + json;
    first_ = false;
    return *this;
  }

  const std::string& text() const { return text_; }

 private:
  JsonWriter& open(const char* key, char opening) {
    separate(key);
    text_ += opening;
    first_ = true;
    return *this;
  }
  void separate(const char* key) {
    if (!first_) text_ += ',';
    if (key) text_ += JsonString(key) + ':';
  }

  std::string text_;
  bool first_ = true;
};

void Times(JsonWriter& json, const StatisticsRow& r) {
  if (!r.timed) {
    for (const char* key :
         {"min_us", "mean_us", "p50_us", "p90_us", "p95_us", "p99_us", "p99_9_us", "max_us"}) {
      json.null(key);
    }
    return;
  }
  json.integer("min_us", r.min)
      .number("mean_us", r.mean, 1)
      .integer("p50_us", r.p50)
      .integer("p90_us", r.p90)
      .integer("p95_us", r.p95)
      .integer("p99_us", r.p99)
      .integer("p99_9_us", r.p999)
      .integer("max_us", r.max);
}

// An open-model row's latencies from the intended start, keyed as the server's times are.
void IntendedTimes(JsonWriter& json, const StatisticsRow& r) {
  json.beginObject("intended");
  if (r.intendedTimed) {
    json.integer("min_us", r.intendedMin)
        .number("mean_us", r.intendedMean, 1)
        .integer("p50_us", r.intendedP50)
        .integer("p90_us", r.intendedP90)
        .integer("p95_us", r.intendedP95)
        .integer("p99_us", r.intendedP99)
        .integer("p99_9_us", r.intendedP999)
        .integer("max_us", r.intendedMax);
  } else {
    for (const char* key :
         {"min_us", "mean_us", "p50_us", "p90_us", "p95_us", "p99_us", "p99_9_us", "max_us"}) {
      json.null(key);
    }
  }
  json.endObject();
}

// An open-model row's dropped requests and its latencies from the intended start.
void OpenModelFigures(JsonWriter& json, const StatisticsRow& r) {
  json.unsignedInteger("dropped", r.dropped).number("dropped_percent", r.droppedPercent(), 3);
  IntendedTimes(json, r);
}

// The load profile: "closed" with nothing set for a run that its users and iterations alone
// make.
void LoadSettings(JsonWriter& json, const LoadProfile& load) {
  json.beginObject("load")
      .string("model", load.openModel() ? "open" : "closed")
      .integer("planned_ms", load.plannedMs())
      .integer("duration_ms", load.durationMs)
      .boolean("iterations_cap", load.iterationsCap);
  if (load.openModel() && load.stages.empty()) {
    json.raw("rate", RateText(load.rate));
  } else {
    json.null("rate");
  }
  if (load.stages.empty()) {
    json.null("stages");
  } else {
    json.beginArray("stages");
    for (const RateStage& stage : load.stages) {
      json.beginObject()
          .integer("length_ms", stage.lengthMs)
          .raw("from_rate", RateText(stage.fromRate))
          .raw("to_rate", RateText(stage.toRate))
          .endObject();
    }
    json.endArray();
  }
  json.integer("think_min_ms", load.thinkMinMs)
      .integer("think_max_ms", load.thinkMaxMs)
      .integer("pacing_ms", load.pacingMs);
  if (load.dataFile.empty()) {
    json.null("data_file").null("data_order");
  } else {
    json.string("data_file", load.dataFile).string("data_order", DataOrderName(load.dataOrder));
  }
  json.boolean("data_wrap", load.dataWrap).endObject();
}

const char* UnitOf(ThresholdMetric metric) {
  switch (metric) {
    case ThresholdMetric::Rps:
      return "per_second";
    case ThresholdMetric::FailedPercent:
    case ThresholdMetric::DroppedPercent:
      return "percent";
    case ThresholdMetric::FailedCount:
    case ThresholdMetric::DroppedCount:
    case ThresholdMetric::Answered:
    case ThresholdMetric::Requests:
      return "count";
    default:
      return "us";
  }
}

}  // namespace

std::string SummaryJson(const RunDescription& run, const stats::StatisticsSnapshot& snapshot,
                        const std::vector<ThresholdResult>& thresholds) {
  const std::vector<StatisticsRow> rows = StatisticsRows(snapshot, run.seconds);
  const StatisticsRow& total = rows.front();
  JsonWriter json;
  json.beginObject().string("tester", "Corvane Stress Tester");

  json.beginObject("settings")
      .string("host", run.host)
      .integer("port", run.port)
      .integer("users", run.users)
      .integer("iterations", run.iterations)
      .integer("pause_us", run.pauseMicros)
      .boolean("connect", run.connect)
      .boolean("disconnect", run.disconnect)
      .integer("connect_timeout_ms", run.connectTimeoutMs)
      .integer("exchange_timeout_ms", run.exchangeTimeoutMs);
  if (run.rampup) {
    json.beginObject("rampup")
        .integer("initial_users", run.rampupInitialUsers)
        .integer("step_users", run.rampupStepUsers)
        .integer("maximum_users", run.rampupMaximumUsers)
        .integer("ramp_time_ms", run.rampupTimeMs)
        .beginArray("steps");
    for (int users : run.rampupSteps) json.integer(nullptr, users);
    json.endArray().endObject();
  } else {
    json.null("rampup");
  }
  LoadSettings(json, run.load);
  json.endObject();

  const Verdict verdict = JudgeRun(run, total, thresholds);
  json.beginObject("run")
      .string("outcome", run.outcome)
      .string("verdict", verdict.text)
      .boolean("passed", verdict.passed)
      .number("max_errors_percent", run.maxErrorsPercent, 3)
      .string("start_time", FormatIsoDateTime(run.startTime))
      .string("end_time", FormatIsoDateTime(run.endTime))
      .integer("start_epoch_s", run.startTime)
      .integer("end_epoch_s", run.endTime)
      .number("seconds", run.seconds)
      .string("status", run.statusText)
      .integer("processes", run.processes)
      .integer("users_not_started", run.usersNotStarted)
      .beginArray("not_started_reasons");
  for (const auto& [reason, users] : run.notStartedReasons) {
    json.beginObject().string("reason", reason).integer("users", users).endObject();
  }
  json.endArray();
  if (run.endNote.empty()) {
    json.null("end_note");
  } else {
    json.string("end_note", run.endNote);
  }
  json.endObject();

  const bool open = run.openModel();

  json.beginObject("summary")
      .unsignedInteger("requests", total.requests)
      .unsignedInteger("answered", total.answered)
      .unsignedInteger("ok", total.ok)
      .unsignedInteger("errors", total.errors)
      .unsignedInteger("unanswered", total.unanswered())
      .number("failed_percent", total.failedPercent(), 3)
      .number("requests_per_second", total.requestsPerSecond, 3)
      .string("times", kServerTimeMeaning);
  Times(json, total);
  if (open) {
    json.string("intended_times", kIntendedTimeMeaning);
    OpenModelFigures(json, total);
  }
  json.boolean("thresholds_held", AllHeld(thresholds)).endObject();

  json.beginArray("statistics");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StatisticsRow& r = rows[i];
    json.beginObject()
        .string("type", r.name)
        .boolean("total", i == 0)
        .unsignedInteger("folded_types", r.foldedTypes)
        .unsignedInteger("requests", r.requests)
        .unsignedInteger("answered", r.answered)
        .unsignedInteger("ok", r.ok)
        .unsignedInteger("errors", r.errors)
        .unsignedInteger("unanswered", r.unanswered())
        .number("failed_percent", r.failedPercent(), 3)
        .beginObject("errors_by_code");
    for (const auto& [code, count] : r.errorsByCode) json.rawAt(code, std::to_string(count));
    json.endObject();
    Times(json, r);
    if (open) OpenModelFigures(json, r);
    json.number("requests_per_second", r.requestsPerSecond, 3).endObject();
  }
  json.endArray();

  // Every code answered with, success included: how many and how fast.
  json.beginArray("error_codes");
  for (const stats::GroupStatistics& g : snapshot.byCode) {
    const StatisticsRow r = RowOf(g, run.seconds, g.name);
    json.beginObject()
        .string("code", g.name)
        .unsignedInteger("requests", r.ok + r.errors)
        .unsignedInteger("answered", r.answered)
        .boolean("ok", r.ok == r.answered && r.answered > 0);
    Times(json, r);
    json.endObject();
  }
  json.endArray();

  json.beginArray("thresholds");
  for (const ThresholdResult& t : thresholds) {
    json.beginObject()
        .string("expression", t.threshold.text)
        .raw("type", t.threshold.type.empty() ? "null" : JsonString(t.threshold.type))
        .string("metric", MetricName(t.threshold.metric))
        .string("comparison", ComparisonText(t.threshold.comparison))
        .number("limit", t.threshold.limit, 3)
        .string("unit", UnitOf(t.threshold.metric))
        .string("result", ResultWord(t))
        .boolean("held", t.held);
    if (t.measured) {
      json.number("value", t.value, 3).null("message");
    } else {
      json.null("value").string("message", t.message);
    }
    json.endObject();
  }
  json.endArray();

  json.beginArray("per_second");
  for (const stats::SecondSample& s : snapshot.perSecond) {
    json.beginObject()
        .integer("second", s.second)
        .unsignedInteger("requests", s.requests)
        .unsignedInteger("errors", s.errors)
        .integer("active_users", s.activeUsers);
    // A second without answers has no response times.
    if (s.requests > 0) {
      json.integer("p50_us", s.p50).integer("p95_us", s.p95).integer("p99_us", s.p99);
    } else {
      json.null("p50_us").null("p95_us").null("p99_us");
    }
    if (open) {
      json.unsignedInteger("dropped", s.dropped);
      if (s.requests > 0) {
        json.integer("intended_p50_us", s.intendedP50)
            .integer("intended_p95_us", s.intendedP95)
            .integer("intended_p99_us", s.intendedP99);
      } else {
        json.null("intended_p50_us").null("intended_p95_us").null("intended_p99_us");
      }
    }
    json.endObject();
  }
  json.endArray();
  json.unsignedInteger("unplaced_answers", snapshot.unplaced);
  json.endObject();
  return json.text() + "\n";
}

}  // namespace corvane::report
