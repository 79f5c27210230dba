#include "files/ResultRowText.h"

#include <cstdio>

#include "engine/RunTimes.h"

namespace corvane {

std::string FormatResponseTime(std::int64_t micros) {
  if (micros < 0) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%5.3f S", static_cast<double>(micros) / 1e6);
  return text;
}

namespace {
std::string NumberOrEmpty(int value) {
  return value > 0 ? std::to_string(value) : std::string();
}
}  // namespace

ResultRowText TextOf(const ResultRow& row) {
  const ResultRecord& r = row.record;
  return ResultRowText{std::to_string(row.user),
                       std::to_string(row.iteration),
                       NumberOrEmpty(row.queueNumber),
                       FormatResponseTime(r.responseMicros),
                       r.errorCode.str(),
                       r.response,
                       NumberOrEmpty(r.sequence),
                       r.relativeSeconds < 0 ? std::string() : FormatSpanMs(r.relativeSeconds)};
}

std::vector<ResultRowText> TextOf(const std::vector<ResultRow>& rows) {
  std::vector<ResultRowText> texts;
  texts.reserve(rows.size());
  for (const ResultRow& row : rows) texts.push_back(TextOf(row));
  return texts;
}

}  // namespace corvane
