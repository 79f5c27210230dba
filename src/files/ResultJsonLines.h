// Results as JSON Lines: one object per results row with every field of its record, for
// pipelines that read runs of the headless runner.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"

namespace corvane {

// A JSON string literal of single-byte text: bytes above 127 are taken as Latin-1.
std::string JsonString(const std::string& text);

// {"user":1,"iteration":1,"message":"1","status":2,"response_time_ms":4.0,"error_code":"000",
//  "response":"...","sequence":1,"relative_time":"00:00"}
std::string JsonLineOf(const ResultRow& row);

void WriteResultJsonLines(std::ostream& out, const std::vector<ResultRow>& rows);
std::optional<std::string> ExportResultJsonLines(const std::string& path,
                                                 const std::vector<ResultRow>& rows);

}  // namespace corvane
