// Request files ("*.msg"): a queue, the responses of a run, or both, one line each, every line
// ended with CR LF. Reading takes back only the lines that look like requests.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/QueuedRequest.h"
#include "files/ResultRowText.h"

namespace corvane {

enum class SaveMode { Requests, Results, Both };

inline constexpr const char* kNoRequestToSaveText = "There is no request to save in file.";
inline constexpr const char* kNoResultToSaveText = "There is no result to save in file.";

// Writes the lines of a save mode. Results are matched to queue rows by the number in their
// "Msg#" cell; `results` are in the list's display order.
void WriteRequestFile(std::ostream& out, SaveMode mode, const std::vector<QueuedRequest>& queue,
                      const std::vector<ResultRowText>& results);

// The message to show when a mode has nothing to save, or nothing.
std::optional<std::string> NothingToSave(SaveMode mode, std::size_t queueRows,
                                         std::size_t resultRows);

// Writes the file at `path`, replacing it; an error text naming the file and the reason when
// it cannot be created or written.
std::optional<std::string> SaveRequestFile(const std::string& path, SaveMode mode,
                                           const std::vector<QueuedRequest>& queue,
                                           const std::vector<ResultRowText>& results);

// True for a line that loads as a request: not empty, a "|" after the first character, and no
// "ERRCODE" anywhere.
bool IsRequestLine(std::string_view line);

// The request lines of a stream, in order; line ends of any mix of CR and LF are removed.
std::vector<std::string> ReadRequestLines(std::istream& in);

struct LoadedRequests {
  std::vector<std::string> lines;
  std::optional<std::string> error;  // the file could not be opened or read
};
LoadedRequests LoadRequestFile(const std::string& path);

// The leading decimal number of a cell ("12" of "12", 0 when there are no digits).
long LeadingNumber(std::string_view text);

// "Cannot write \"PATH\": REASON." and friends, from errno.
std::string FileErrorText(const char* verb, const std::string& path, int error);

// Creates or replaces the file at `path` with what `write` puts into the stream; an error text
// naming the file and the reason when it cannot be created or written.
std::optional<std::string> WriteFileAt(const std::string& path,
                                       const std::function<void(std::ostream&)>& write);

}  // namespace corvane
