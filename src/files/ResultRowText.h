// The cell texts of a results row, as the results list shows them and the files write them.
// This is where the numbers of a record become text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"

namespace corvane {

struct ResultRowText {
  std::string user;           // "User#"
  std::string iteration;      // "Itr#"
  std::string messageNumber;  // "Msg#"
  std::string time;           // "Time"
  std::string error;          // "Error"
  std::string response;       // "Response"
  std::string sequence;       // "Seq."
  std::string relative;       // "Rel"
};

// "%5.3f S" of a response time given in microseconds: 47,000 gives "0.047 S", 12,345,400 gives
// "12.345 S"; empty for a row without a time (-1).
std::string FormatResponseTime(std::int64_t micros);

ResultRowText TextOf(const ResultRow& row);
std::vector<ResultRowText> TextOf(const std::vector<ResultRow>& rows);

}  // namespace corvane
