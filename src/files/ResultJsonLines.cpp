#include "files/ResultJsonLines.h"

#include <cstdint>
#include <cstdio>

#include "engine/RunTimes.h"
#include "files/RequestFile.h"

namespace corvane {

// A sequence is well formed when its lead byte admits the continuation bytes that follow: no
// overlong forms, no surrogates (ED A0-BF), nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (available < length || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xbf) return 0;
  }
  return length;
}

namespace {

std::uint32_t CodePoint(const unsigned char* bytes, std::size_t length) {
  if (length == 1) return bytes[0];
  std::uint32_t value = bytes[0] & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3f);
  return value;
}

void AppendEscape(std::string& out, std::uint32_t value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(value));
  out += escaped;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    // Printable ASCII other than '"' and '\\' goes through in runs.
    std::size_t plain = i;
    while (plain < size && bytes[plain] >= 0x20 && bytes[plain] < 0x7f && bytes[plain] != '"' &&
           bytes[plain] != '\\') {
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == size) break;
    const std::size_t length = Utf8SequenceLength(bytes + i, size - i);
    if (length == 0) {  // not UTF-8: the byte as Latin-1
      AppendEscape(out, bytes[i++]);
      continue;
    }
    const std::uint32_t c = CodePoint(bytes + i, length);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
          AppendEscape(out, c);
        } else {
          out.append(text, i, length);
        }
    }
    i += length;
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
