// The result log ("*.csv"): the identifying and timing columns of every results row, for a
// spreadsheet. Lines end with CR LF; the response text is never written.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/ResultRowText.h"

namespace corvane {

inline constexpr const char* kResultLogHeader =
    "Status,User,Iteration,Message,Time,Error,Response,Sequence,Relative";
inline constexpr const char* kNoResultItemsText = "No result items present";

// A field as the log writes it: unchanged, or quoted when it holds a comma, a quote or a line
// break, so that every line keeps nine fields.
std::string CsvField(const std::string& text);

// The header line, and the line of one row.
void WriteResultLogHeader(std::ostream& out);
void WriteResultLogRow(std::ostream& out, const ResultRowText& row);

// Header and one line per row, in the order given (the list's display order).
void WriteResultLog(std::ostream& out, const std::vector<ResultRowText>& rows);

// Writes the log at `path`; an error text naming the file and the reason on failure.
std::optional<std::string> ExportResultLog(const std::string& path,
                                           const std::vector<ResultRowText>& rows);

}  // namespace corvane
