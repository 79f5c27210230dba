// Results as JSON Lines: one object per results row with every field of its record, for
// pipelines that read runs of the headless runner.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"

namespace corvane {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when none
// starts there; `available` bytes may be read.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t available);

// A JSON string literal of text that is meant to be UTF-8. Well-formed UTF-8 sequences are
// written as they are, except that control characters (U+0000-U+001F, U+007F-U+009F) and the
// line and paragraph separators (U+2028, U+2029) are written as escapes ("\n", "\u0001",
// "\u2028"), as are '"' and '\\'. Every byte that is not part of a well-formed sequence
// (a lone continuation byte, a cut sequence, an overlong form, a surrogate, a code point above
// U+10FFFF, the bytes C0, C1 and F5-FF) is written as "\u00XX" of its value: that byte read as
// Latin-1. The literal is always valid UTF-8.
std::string JsonString(const std::string& text);

// {"user":1,"iteration":1,"message":"1","status":2,"response_time_ms":4.0,"error_code":"000",
//  "response":"...","sequence":1,"relative_time":"00:00"}
std::string JsonLineOf(const ResultRow& row);

void WriteResultJsonLines(std::ostream& out, const std::vector<ResultRow>& rows);
std::optional<std::string> ExportResultJsonLines(const std::string& path,
                                                 const std::vector<ResultRow>& rows);

}  // namespace corvane
