// Request files ("*.msg"): a queue, the responses of a run, or both, one line each, every line
// ended with CR LF. Reading takes back only the lines that look like requests; it takes CR, LF
// and CR LF as line ends.
#pragma once

#include <atomic>
#include <cstdint>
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

// Results handed out one at a time, in the list's display order, each time it is called: a
// store of millions of rows is written without a copy of them all.
using ResultTextSource = std::function<void(const std::function<void(const ResultRowText&)>&)>;
void WriteRequestFileFrom(std::ostream& out, SaveMode mode, const std::vector<QueuedRequest>& queue,
                          const ResultTextSource& results);
std::optional<std::string> SaveRequestFileFrom(const std::string& path, SaveMode mode,
                                               const std::vector<QueuedRequest>& queue,
                                               const ResultTextSource& results);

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

// The request lines of a stream, in order. A CR, an LF and a CR LF each end a line; a line
// end is not part of the line.
std::vector<std::string> ReadRequestLines(std::istream& in);

// What a request file may hold. Real files stay far below these; they end the reading of a
// source that never ends (/dev/zero, a pipe that keeps writing). The longest line the tester
// writes is a response of 99,999,999 bytes (an 8-digit frame) behind its "USER # ..." prefix.
struct RequestFileLimits {
  std::uint64_t bytes = std::uint64_t{512} << 20;      // the whole file: 512 MiB
  std::uint64_t lineBytes = std::uint64_t{128} << 20;  // one line, request or not: 128 MiB
  std::size_t requestLines = 1'000'000;
};

struct LoadedRequests {
  std::vector<std::string> lines;
  // The file could not be opened or read, holds more than a limit allows, or the load was
  // stopped; `lines` is then empty.
  std::optional<std::string> error;
  bool stopped = false;
};

// Reads the request lines of a file. The load ends early, with `stopped` set, once `stop` is
// set: it is looked at after every chunk read and at least every 50 ms while the file has
// nothing to read (a FIFO whose writer is silent, or that nobody has opened for writing yet).
LoadedRequests LoadRequestFile(const std::string& path, const std::atomic<bool>* stop = nullptr,
                               const RequestFileLimits& limits = {});

// "512 MiB" for whole mebibytes, "1,000 bytes" otherwise.
std::string ByteCountText(std::uint64_t bytes);
// "1,000,000".
std::string GroupedNumber(std::uint64_t number);

// The leading decimal number of a cell ("12" of "12", 0 when there are no digits).
long LeadingNumber(std::string_view text);

// "Cannot write \"PATH\": REASON." and friends, from errno.
std::string FileErrorText(const char* verb, const std::string& path, int error);

// Creates or replaces the file at `path` with what `write` puts into the stream; an error text
// naming the file and the reason when it cannot be created or written. The file is written
// under a temporary name beside it and renamed over it once complete (ReplacementFile): a
// failed write leaves the old file as it was.
std::optional<std::string> WriteFileAt(const std::string& path,
                                       const std::function<void(std::ostream&)>& write);

}  // namespace corvane
