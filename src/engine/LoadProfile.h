// How a run loads the server beyond its users and iterations: for how long, at what arrival
// rate, with what think time and pacing, and with which data file filling the requests'
// placeholders. The runner reads it from its options, the window from its Load Profile dialog;
// both keep it as the text of a small "[Load]" file beside the request file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One stage of an open-model run: `lengthMs` long, the rate going in a straight line from
// `fromRate` to `toRate` requests per second (equal for a steady rate).
struct RateStage {
  std::int64_t lengthMs = 0;
  double fromRate = 0;
  double toRate = 0;

  friend bool operator==(const RateStage&, const RateStage&) = default;
};

// Which row of the data file a request takes.
enum class DataOrder {
  Shared,   // the rows in order, one after another for every user of the run together
  PerUser,  // every user walks the rows in order from the first
  Random,   // any row, drawn anew for every request
};

struct LoadProfile {
  // Users repeat the queue until this time is up (0: the iterations alone end the run).
  std::int64_t durationMs = 0;
  // When a duration is set: whether the run's iterations still end a user that reaches them.
  bool iterationsCap = false;

  // Open model: requests start on a schedule, `rate` per second (counted over every request of
  // the queue) for the duration, or as the stages say. Zero rate and no stages: closed model.
  double rate = 0;
  std::vector<RateStage> stages;

  // Closed model only: a random pause between two requests of a user, uniform in
  // [thinkMinMs, thinkMaxMs], and the least time one iteration of a user takes.
  int thinkMinMs = 0;
  int thinkMaxMs = 0;
  int pacingMs = 0;

  // Requests' ${COLUMN} placeholders are filled from this CSV file (empty: none).
  std::string dataFile;
  DataOrder dataOrder = DataOrder::Shared;
  bool dataWrap = false;  // start the rows again when they run out, instead of ending the run

  bool openModel() const { return rate > 0 || !stages.empty(); }
  // A duration or an arrival rate ends the run, whose rows are made as it goes, one request at
  // a time; else every user's iterations are planned as rows before it starts.
  bool rowsMadeAsItGoes() const { return durationMs > 0 || openModel(); }
  // The open model's schedule: the stages, or one steady stage of the duration.
  std::vector<RateStage> schedule() const;
  // How long the run lasts by its own profile: the duration, or the stages together; 0 when
  // only the iterations end it.
  std::int64_t plannedMs() const;
  bool closedDefault() const { return *this == LoadProfile{}; }

  friend bool operator==(const LoadProfile&, const LoadProfile&) = default;
};

// The most a rate may be, per second, and the longest a duration or a stage may be.
inline constexpr double kMaxRate = 10'000'000;
inline constexpr std::int64_t kMaxDurationMs = 31LL * 24 * 3600 * 1000;  // a month
inline constexpr int kMaxThinkMs = 3'600'000;                            // an hour

// "500ms", "30s", "10m", "2h" or a whole number of seconds ("90"); nothing when not a
// duration from 1 ms to kMaxDurationMs.
std::optional<std::int64_t> ParseDurationText(std::string_view text);
// The shortest of those forms that says `ms` exactly.
std::string DurationText(std::int64_t ms);

// A rate in requests per second: digits with an optional fraction ("50", "2.5"), no sign or
// exponent, from 0 to kMaxRate; nothing otherwise.
std::optional<double> ParseRateText(std::string_view text);
// The shortest such digits that read back as `rate` exactly.
std::string RateText(double rate);

// "30s:0-500,5m:500,30s:500-0": stages as LENGTH:RATE or LENGTH:FROM-TO. The error says which
// stage is wrong and why.
struct ParsedStages {
  std::vector<RateStage> stages;
  std::string error;
};
ParsedStages ParseStagesText(std::string_view text);
std::string StagesText(const std::vector<RateStage>& stages);

// "A-B" or "A" (milliseconds, A <= B).
bool ParseMsRange(std::string_view text, int& low, int& high, int most = kMaxThinkMs);

// What cannot go together, or a value out of range; nothing when the profile can run.
std::optional<std::string> ValidateLoadProfile(const LoadProfile& profile);

// The "[Load]" file: one KEY=VALUE a line (Duration, IterationsCap, Rate, Stages, ThinkMs,
// PacingMs, Data, DataOrder, DataWrap). Keys it does not know are left alone; a value it
// cannot read is an error naming the line.
struct ParsedLoadProfile {
  std::optional<LoadProfile> profile;
  std::string error;
};
ParsedLoadProfile ParseLoadProfileText(std::string_view text);
std::string LoadProfileText(const LoadProfile& profile);

// "shared", "per-user", "random".
const char* DataOrderName(DataOrder order);
std::optional<DataOrder> ParseDataOrder(std::string_view name);

// The intended start of every arrival of a schedule, in order: arrival k (from 0) starts when
// the requests the rate has brought since the start reach k + 1/2, so a steady rate R puts
// them at (k + 1/2) / R seconds. `next` goes through them one at a time.
class ArrivalSchedule {
 public:
  explicit ArrivalSchedule(std::vector<RateStage> stages);
  // Microseconds from the start of arrival `k`, or nothing when the schedule ends before it.
  std::optional<std::int64_t> startOf(std::uint64_t k);

 private:
  std::vector<RateStage> stages_;
  std::vector<double> before_;   // arrivals the stages before each stage bring
  std::vector<double> startMs_;  // when each stage begins, in milliseconds from the start
  std::uint64_t total_ = 0;
  std::size_t stage_ = 0;  // where the last lookup ended, for lookups in rising order
};

}  // namespace corvane
