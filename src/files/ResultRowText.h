// The cell texts of a results row, as the results list shows them and the files write them.
#pragma once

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

ResultRowText TextOf(const ResultRow& row);
std::vector<ResultRowText> TextOf(const std::vector<ResultRow>& rows);

}  // namespace corvane
