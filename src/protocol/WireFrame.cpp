#include "protocol/WireFrame.h"

#include <cstdio>

namespace corvane {

std::string BuildRequestFrame(std::string_view messageText) {
  const std::size_t bodyLength = messageText.size() + 1;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%08zu", bodyLength);
  std::string frame;
  frame.reserve(kFrameLengthDigits + bodyLength);
  frame.append(digits);
  frame.append(messageText);
  frame.push_back('|');
  return frame;
}

long ParseLengthField(std::string_view field) {
  std::size_t i = 0;
  auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (i < field.size() && isBlank(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    // Eight digits cannot overflow a long; the guard keeps longer fields from doing so.
    if (value < 1'000'000'000'000L) value = value * 10 + (field[i] - '0');
  }
  return negative ? 0 : value;
}

Classification ClassifyResponse(std::string_view text) {
  Classification result;
  if (text.size() <= 1) return result;
  constexpr std::string_view marker = "ERRCODE|";
  if (const auto at = text.find(marker); at != std::string_view::npos) {
    result.errorCode = std::string(text.substr(at + marker.size(), 3));
    result.outcome = result.errorCode == "000" ? ResponseOutcome::Ok : ResponseOutcome::Error;
    return result;
  }
  if (text == "OK|") {
    result.errorCode = "000";
    result.outcome = ResponseOutcome::Ok;
  }
  return result;
}

}  // namespace corvane
