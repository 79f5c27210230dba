#include "files/ResultLog.h"

#include "files/RequestFile.h"

namespace corvane {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

void WriteResultLogHeader(std::ostream& out) {
  out << kResultLogHeader << "\r\n";
}

void WriteResultLogRow(std::ostream& out, const ResultRowText& r) {
  // Status and Response stay empty.
  out << ',' << CsvField(r.user) << ',' << CsvField(r.iteration) << ',' << CsvField(r.messageNumber)
      << ',' << CsvField(r.time) << ',' << CsvField(r.error) << ",," << CsvField(r.sequence) << ','
      << CsvField(r.relative) << "\r\n";
}

void WriteResultLog(std::ostream& out, const std::vector<ResultRowText>& rows) {
  WriteResultLogHeader(out);
  for (const ResultRowText& r : rows) WriteResultLogRow(out, r);
}

std::optional<std::string> ExportResultLog(const std::string& path,
                                           const std::vector<ResultRowText>& rows) {
  return WriteFileAt(path, [&](std::ostream& out) { WriteResultLog(out, rows); });
}

}  // namespace corvane
