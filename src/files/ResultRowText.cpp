#include "files/ResultRowText.h"

namespace corvane {

ResultRowText TextOf(const ResultRow& row) {
  return ResultRowText{std::to_string(row.user), std::to_string(row.iteration),
                       row.queueNumber,          row.record.responseTime,
                       row.record.errorCode,     row.record.response,
                       row.record.sequence,      row.record.relativeTime};
}

std::vector<ResultRowText> TextOf(const std::vector<ResultRow>& rows) {
  std::vector<ResultRowText> texts;
  texts.reserve(rows.size());
  for (const ResultRow& row : rows) texts.push_back(TextOf(row));
  return texts;
}

}  // namespace corvane
