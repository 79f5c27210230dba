#include "engine/LoadProfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool Whole(std::string_view text, long long low, long long high, long long& value) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) {
    return false;
  }
  value = parsed;
  return true;
}

// Digits with an optional fraction: no sign, exponent or "inf".
bool Rate(std::string_view text, double& value) {
  if (text.empty()) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots > 1 || text.front() == '.' || text.back() == '.') return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed > kMaxRate) return false;
  value = parsed;
  return true;
}

}  // namespace

std::optional<double> ParseRateText(std::string_view text) {
  double rate = 0;
  if (!Rate(Trimmed(text), rate)) return std::nullopt;
  return rate;
}

std::string RateText(double rate) {
  // Plain digits, never an exponent ("1e-05" is not a rate the readers take), and the fewest
  // that read back as the same number.
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(text, end);
}

std::vector<RateStage> LoadProfile::schedule() const {
  if (!stages.empty()) return stages;
  if (rate > 0 && durationMs > 0) return {RateStage{durationMs, rate, rate}};
  return {};
}

std::int64_t LoadProfile::plannedMs() const {
  if (!stages.empty()) {
    std::int64_t total = 0;
    for (const RateStage& stage : stages) total += stage.lengthMs;
    return total;
  }
  return durationMs;
}

std::optional<std::int64_t> ParseDurationText(std::string_view text) {
  text = Trimmed(text);
  std::int64_t unit = 1000;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    unit = 1;
    text.remove_suffix(2);
  } else if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
    unit = text.back() == 's' ? 1000 : text.back() == 'm' ? 60'000 : 3'600'000;
    text.remove_suffix(1);
  }
  long long count = 0;
  if (!Whole(text, 1, kMaxDurationMs / unit, count)) return std::nullopt;
  return count * unit;
}

std::string DurationText(std::int64_t ms) {
  if (ms % 3'600'000 == 0) return std::to_string(ms / 3'600'000) + "h";
  if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

ParsedStages ParseStagesText(std::string_view text) {
  ParsedStages parsed;
  text = Trimmed(text);
  if (text.empty()) {
    parsed.error = "no stages: write LENGTH:RATE or LENGTH:FROM-TO, separated by commas";
    return parsed;
  }
  std::int64_t total = 0;
  int number = 0;
  while (true) {
    ++number;
    const std::size_t comma = text.find(',');
    const std::string_view part = Trimmed(text.substr(0, comma));
    const std::string where =
        "stage " + std::to_string(number) + " (\"" + std::string(part) + "\")";
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) {
      parsed.error = where + ": write LENGTH:RATE or LENGTH:FROM-TO, such as 30s:0-500";
      parsed.stages.clear();
      return parsed;
    }
    RateStage stage;
    const auto length = ParseDurationText(part.substr(0, colon));
    if (!length) {
      parsed.error = where + ": the length is not a time such as 500ms, 30s, 5m or 1h";
      parsed.stages.clear();
      return parsed;
    }
    stage.lengthMs = *length;
    const std::string_view rates = Trimmed(part.substr(colon + 1));
    const std::size_t dash = rates.find('-');
    const bool read = dash == std::string_view::npos
                          ? Rate(rates, stage.fromRate)
                          : Rate(Trimmed(rates.substr(0, dash)), stage.fromRate) &&
                                Rate(Trimmed(rates.substr(dash + 1)), stage.toRate);
    if (!read) {
      parsed.error = where + ": the rate is not a number of requests per second from 0 to " +
                     RateText(kMaxRate) + " (RATE or FROM-TO)";
      parsed.stages.clear();
      return parsed;
    }
    if (dash == std::string_view::npos) stage.toRate = stage.fromRate;
    total += stage.lengthMs;
    if (total > kMaxDurationMs) {
      parsed.error = "the stages last longer than " + DurationText(kMaxDurationMs);
      parsed.stages.clear();
      return parsed;
    }
    parsed.stages.push_back(stage);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  const bool anyRate = std::any_of(parsed.stages.begin(), parsed.stages.end(),
                                   [](const RateStage& s) { return s.fromRate + s.toRate > 0; });
  if (!anyRate) {
    parsed.error = "every stage has a rate of 0: the run would send nothing";
    parsed.stages.clear();
  }
  return parsed;
}

std::string StagesText(const std::vector<RateStage>& stages) {
  std::string text;
  for (const RateStage& stage : stages) {
    if (!text.empty()) text += ',';
    text += DurationText(stage.lengthMs) + ":" + RateText(stage.fromRate);
    if (stage.toRate != stage.fromRate) text += "-" + RateText(stage.toRate);
  }
  return text;
}

bool ParseMsRange(std::string_view text, int& low, int& high, int most) {
  text = Trimmed(text);
  const std::size_t dash = text.find('-');
  long long a = 0, b = 0;
  if (dash == std::string_view::npos) {
    if (!Whole(text, 0, most, a)) return false;
    b = a;
  } else if (!Whole(Trimmed(text.substr(0, dash)), 0, most, a) ||
             !Whole(Trimmed(text.substr(dash + 1)), 0, most, b) || a > b) {
    return false;
  }
  low = static_cast<int>(a);
  high = static_cast<int>(b);
  return true;
}

std::optional<std::string> ValidateLoadProfile(const LoadProfile& p) {
  if (p.durationMs < 0 || p.durationMs > kMaxDurationMs) {
    return "the duration must be from 1 ms to " + DurationText(kMaxDurationMs);
  }
  if (p.rate < 0 || p.rate > kMaxRate) {
    return "the rate must be from 0 to " + RateText(kMaxRate) + " requests per second";
  }
  if (p.rate > 0 && !p.stages.empty()) {
    return "a rate and stages cannot go together: the stages set the rate";
  }
  if (p.rate > 0 && p.durationMs == 0) {
    return "an arrival rate needs a duration (or stages) to say how long the run lasts";
  }
  if (!p.stages.empty() && p.durationMs > 0) {
    return "stages and a duration cannot go together: the stages say how long the run lasts";
  }
  if (p.thinkMinMs < 0 || p.thinkMaxMs < p.thinkMinMs || p.thinkMaxMs > kMaxThinkMs) {
    return "the think time must be A-B milliseconds with 0 <= A <= B <= " +
           std::to_string(kMaxThinkMs);
  }
  if (p.pacingMs < 0 || p.pacingMs > kMaxThinkMs) {
    return "the pacing must be from 0 to " + std::to_string(kMaxThinkMs) + " milliseconds";
  }
  if (p.openModel() && (p.thinkMaxMs > 0 || p.pacingMs > 0)) {
    return "think time and pacing are for users that send on their own; with an arrival rate "
           "the schedule sets the pace";
  }
  return std::nullopt;
}

const char* DataOrderName(DataOrder order) {
  switch (order) {
    case DataOrder::Shared:
      return "shared";
    case DataOrder::PerUser:
      return "per-user";
    case DataOrder::Random:
      return "random";
  }
  return "shared";
}

std::optional<DataOrder> ParseDataOrder(std::string_view name) {
  name = Trimmed(name);
  for (DataOrder order : {DataOrder::Shared, DataOrder::PerUser, DataOrder::Random}) {
    if (name == DataOrderName(order)) return order;
  }
  return std::nullopt;
}

ParsedLoadProfile ParseLoadProfileText(std::string_view text) {
  ParsedLoadProfile parsed;
  LoadProfile p;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const auto fail = [&](const std::string& why) {
      parsed.error = "line " + std::to_string(lineNumber) + " (" + std::string(key) + "): " + why;
      return parsed;
    };
    const auto flag = [&](bool& out) {
      if (value == "1" || value == "true") {
        out = true;
      } else if (value == "0" || value == "false" || value.empty()) {
        out = false;
      } else {
        return false;
      }
      return true;
    };
    if (key == "Duration") {
      if (value.empty()) {
        p.durationMs = 0;
      } else if (auto ms = ParseDurationText(value)) {
        p.durationMs = *ms;
      } else {
        return fail("not a time such as 500ms, 30s, 10m or 1h");
      }
    } else if (key == "IterationsCap") {
      if (!flag(p.iterationsCap)) return fail("write 1 or 0");
    } else if (key == "Rate") {
      if (!value.empty() && !Rate(value, p.rate)) return fail("not a number of requests a second");
      if (value.empty()) p.rate = 0;
    } else if (key == "Stages") {
      p.stages.clear();
      if (!value.empty()) {
        ParsedStages stages = ParseStagesText(value);
        if (!stages.error.empty()) return fail(stages.error);
        p.stages = std::move(stages.stages);
      }
    } else if (key == "ThinkMs") {
      if (value.empty()) {
        p.thinkMinMs = p.thinkMaxMs = 0;
      } else if (!ParseMsRange(value, p.thinkMinMs, p.thinkMaxMs)) {
        return fail("write A-B milliseconds, such as 100-300");
      }
    } else if (key == "PacingMs") {
      int low = 0, high = 0;
      if (value.empty()) {
        p.pacingMs = 0;
      } else if (value.find('-') != std::string_view::npos || !ParseMsRange(value, low, high)) {
        return fail("write a number of milliseconds");
      } else {
        p.pacingMs = low;
      }
    } else if (key == "Data") {
      p.dataFile = std::string(value);
    } else if (key == "DataOrder") {
      const auto order = ParseDataOrder(value.empty() ? "shared" : value);
      if (!order) return fail("write shared, per-user or random");
      p.dataOrder = *order;
    } else if (key == "DataWrap") {
      if (!flag(p.dataWrap)) return fail("write 1 or 0");
    }
  }
  if (auto problem = ValidateLoadProfile(p)) {
    parsed.error = *problem;
    return parsed;
  }
  parsed.profile = std::move(p);
  return parsed;
}

std::string LoadProfileText(const LoadProfile& p) {
  std::string text = "[Load]\n";
  text += "Duration=" + (p.durationMs > 0 ? DurationText(p.durationMs) : std::string()) + "\n";
  text += std::string("IterationsCap=") + (p.iterationsCap ? "1" : "0") + "\n";
  text += "Rate=" + (p.rate > 0 ? RateText(p.rate) : std::string()) + "\n";
  text += "Stages=" + StagesText(p.stages) + "\n";
  text += "ThinkMs=";
  if (p.thinkMaxMs > 0) {
    text += std::to_string(p.thinkMinMs) + "-" + std::to_string(p.thinkMaxMs);
  }
  text += "\nPacingMs=" + (p.pacingMs > 0 ? std::to_string(p.pacingMs) : std::string()) + "\n";
  text += "Data=" + p.dataFile + "\n";
  text += std::string("DataOrder=") + DataOrderName(p.dataOrder) + "\n";
  text += std::string("DataWrap=") + (p.dataWrap ? "1" : "0") + "\n";
  return text;
}

ArrivalSchedule::ArrivalSchedule(std::vector<RateStage> stages) : stages_(std::move(stages)) {
  double sum = 0;
  double startMs = 0;
  for (const RateStage& stage : stages_) {
    before_.push_back(sum);
    startMs_.push_back(startMs);
    sum += (stage.fromRate + stage.toRate) / 2 * static_cast<double>(stage.lengthMs) / 1000.0;
    startMs += static_cast<double>(stage.lengthMs);
  }
  before_.push_back(sum);
  total_ = static_cast<std::uint64_t>(std::floor(sum + 0.5));
}

std::optional<std::int64_t> ArrivalSchedule::startOf(std::uint64_t k) {
  if (k >= total_) return std::nullopt;
  const double wanted = static_cast<double>(k) + 0.5;
  // Lookups mostly come in rising order: start from where the last one ended.
  if (stage_ >= stages_.size() || before_[stage_] > wanted) stage_ = 0;
  while (stage_ + 1 < stages_.size() && before_[stage_ + 1] <= wanted) ++stage_;
  const RateStage& stage = stages_[stage_];
  const double lengthS = static_cast<double>(stage.lengthMs) / 1000.0;
  const double a = stage.fromRate, b = stage.toRate;
  const double c = std::max(0.0, wanted - before_[stage_]);
  // Arrivals brought t seconds into the stage: a t + (b - a) t^2 / (2 T). Solved for t in the
  // form that holds for rising, falling and steady rates alike.
  const double root = std::sqrt(std::max(0.0, a * a + 2 * (b - a) * c / lengthS));
  double t = a + root > 0 ? 2 * c / (a + root) : 0;
  t = std::min(t, lengthS);
  return static_cast<std::int64_t>(std::llround(startMs_[stage_] * 1000.0 + t * 1'000'000.0));
}

}  // namespace corvane
