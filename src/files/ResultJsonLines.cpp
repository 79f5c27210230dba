#include "files/ResultJsonLines.h"

#include <cstdio>

#include "engine/RunTimes.h"
#include "files/RequestFile.h"

namespace corvane {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string JsonLineOf(const ResultRow& row) {
  const ResultRecord& r = row.record;
  std::string line =
      "{\"user\":" + std::to_string(row.user) + ",\"iteration\":" + std::to_string(row.iteration) +
      ",\"message\":" + JsonString(row.queueNumber > 0 ? std::to_string(row.queueNumber) : "") +
      ",\"status\":" + std::to_string(row.icon()) + ",\"response_time_ms\":";
  if (r.responseMicros >= 0) {
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", static_cast<double>(r.responseMicros) / 1000.0);
    line += number;
  } else {
    line += "null";
  }
  line += ",\"error_code\":" + JsonString(r.errorCode.str()) +
          ",\"response\":" + JsonString(r.response) +
          ",\"sequence\":" + (r.sequence > 0 ? std::to_string(r.sequence) : std::string("null")) +
          ",\"relative_time\":" +
          JsonString(r.relativeSeconds < 0 ? std::string() : FormatSpanMs(r.relativeSeconds)) + "}";
  return line;
}

void WriteResultJsonLines(std::ostream& out, const std::vector<ResultRow>& rows) {
  for (const ResultRow& row : rows) out << JsonLineOf(row) << '\n';
}

std::optional<std::string> ExportResultJsonLines(const std::string& path,
                                                 const std::vector<ResultRow>& rows) {
  return WriteFileAt(path, [&](std::ostream& out) { WriteResultJsonLines(out, rows); });
}

}  // namespace corvane
