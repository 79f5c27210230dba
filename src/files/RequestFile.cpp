#include "files/RequestFile.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "files/ReplacementFile.h"

namespace corvane {

namespace {
constexpr const char* kLineEnd = "\r\n";
// How long a load waits for bytes before it looks at its stop flag again.
constexpr int kStopCheckMs = 50;

// Cuts bytes into lines and keeps the request lines, within the limits of a request file.
class RequestLineSplitter {
 public:
  explicit RequestLineSplitter(const RequestFileLimits& limits) : limits_(limits) {}

  // Takes the next bytes; false once a limit is passed, and problem() says which.
  bool feed(const char* data, std::size_t size) {
    if (size > limits_.bytes - bytes_) {
      problem_ = "it is larger than " + ByteCountText(limits_.bytes);
      return false;
    }
    bytes_ += size;
    const char* const end = data + size;
    while (data < end) {
      if (afterCR_) {  // the LF of a CR LF
        afterCR_ = false;
        if (*data == '\n') {
          ++data;
          continue;
        }
      }
      const char* lineEnd = data;
      while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
      if (static_cast<std::uint64_t>(lineEnd - data) > limits_.lineBytes - line_.size()) {
        problem_ = "line " + GroupedNumber(lineNumber_) + " is longer than " +
                   ByteCountText(limits_.lineBytes);
        return false;
      }
      line_.append(data, lineEnd);
      if (lineEnd == end) break;
      afterCR_ = *lineEnd == '\r';
      if (!endLine()) return false;
      data = lineEnd + 1;
    }
    return true;
  }

  // The end of the bytes: the last line needs no line end.
  bool end() { return line_.empty() || endLine(); }

  std::vector<std::string> take() { return std::move(lines_); }
  const std::string& problem() const { return problem_; }

 private:
  bool endLine() {
    if (IsRequestLine(line_)) {
      if (lines_.size() >= limits_.requestLines) {
        problem_ = "it holds more than " + GroupedNumber(limits_.requestLines) + " request lines";
        return false;
      }
      lines_.push_back(std::move(line_));
    }
    line_.clear();
    ++lineNumber_;
    return true;
  }

  RequestFileLimits limits_;
  std::uint64_t bytes_ = 0;
  std::uint64_t lineNumber_ = 1;
  bool afterCR_ = false;
  std::string line_;
  std::vector<std::string> lines_;
  std::string problem_;
};

void WriteResultLine(std::ostream& out, const ResultRowText& r) {
  out << "USER # " << r.user << " Iteration # " << r.iteration << " ResponseTime : " << r.time
      << " Response : " << r.response << kLineEnd;
}
}  // namespace

long LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 100'000'000'000L) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

void WriteRequestFileFrom(std::ostream& out, SaveMode mode, const std::vector<QueuedRequest>& queue,
                          const ResultTextSource& results) {
  switch (mode) {
    case SaveMode::Requests:
      for (const QueuedRequest& q : queue) out << q.message << kLineEnd;
      break;
    case SaveMode::Results:
      results([&](const ResultRowText& r) { out << r.response << kLineEnd; });
      break;
    case SaveMode::Both:
      for (const QueuedRequest& q : queue) {
        const long number = q.number;
        out << q.message << kLineEnd;
        results([&](const ResultRowText& r) {
          if (LeadingNumber(r.messageNumber) == number) WriteResultLine(out, r);
        });
      }
      break;
  }
}

void WriteRequestFile(std::ostream& out, SaveMode mode, const std::vector<QueuedRequest>& queue,
                      const std::vector<ResultRowText>& results) {
  WriteRequestFileFrom(out, mode, queue,
                       [&](const std::function<void(const ResultRowText&)>& visit) {
                         for (const ResultRowText& r : results) visit(r);
                       });
}

std::optional<std::string> NothingToSave(SaveMode mode, std::size_t queueRows,
                                         std::size_t resultRows) {
  if (mode == SaveMode::Results) {
    if (resultRows == 0) return kNoResultToSaveText;
  } else if (queueRows == 0) {
    return kNoRequestToSaveText;
  }
  return std::nullopt;
}

std::string FileErrorText(const char* verb, const std::string& path, int error) {
  return std::string("Cannot ") + verb + " \"" + path + "\": " + std::strerror(error) + ".";
}

std::string GroupedNumber(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string ByteCountText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return GroupedNumber(bytes / kMiB) + " MiB";
  return GroupedNumber(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<std::string> WriteFileAt(const std::string& path,
                                       const std::function<void(std::ostream&)>& write) {
  ReplacementFile file;
  if (auto error = file.open(path)) return error;
  write(file.stream());
  return file.commit();
}

std::optional<std::string> SaveRequestFile(const std::string& path, SaveMode mode,
                                           const std::vector<QueuedRequest>& queue,
                                           const std::vector<ResultRowText>& results) {
  return WriteFileAt(path, [&](std::ostream& out) { WriteRequestFile(out, mode, queue, results); });
}

std::optional<std::string> SaveRequestFileFrom(const std::string& path, SaveMode mode,
                                               const std::vector<QueuedRequest>& queue,
                                               const ResultTextSource& results) {
  return WriteFileAt(path,
                     [&](std::ostream& out) { WriteRequestFileFrom(out, mode, queue, results); });
}

bool IsRequestLine(std::string_view line) {
  if (line.empty()) return false;
  const auto bar = line.find('|');
  if (bar == std::string_view::npos || bar == 0) return false;
  return line.find("ERRCODE") == std::string_view::npos;
}

std::vector<std::string> ReadRequestLines(std::istream& in) {
  constexpr auto kUnlimited = std::numeric_limits<std::uint64_t>::max();
  RequestLineSplitter splitter(
      RequestFileLimits{kUnlimited, kUnlimited, std::numeric_limits<std::size_t>::max()});
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    splitter.feed(chunk, static_cast<std::size_t>(in.gcount()));
  }
  splitter.end();
  return splitter.take();
}

LoadedRequests LoadRequestFile(const std::string& path, const std::atomic<bool>* stop,
                               const RequestFileLimits& limits) {
  LoadedRequests loaded;
  // Opened without waiting, so that a FIFO that nobody writes to yet does not hold the caller:
  // the loop below waits for its bytes and looks at `stop` while it waits.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    loaded.error = FileErrorText("open", path, errno);
    return loaded;
  }
  RequestLineSplitter splitter(limits);
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    if (stop != nullptr && stop->load()) {
      loaded.stopped = true;
      loaded.error = "Loading \"" + path + "\" was stopped.";
      break;
    }
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, kStopCheckMs);
    if (ready < 0 && errno != EINTR) {
      loaded.error = FileErrorText("read", path, errno);
      break;
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      loaded.error = FileErrorText("read", path, errno);
      break;
    }
    const bool within = n == 0 ? splitter.end() : splitter.feed(chunk.data(), std::size_t(n));
    if (!within) {
      loaded.error = "Cannot load \"" + path + "\": " + splitter.problem() + ".";
      break;
    }
    if (n == 0) {
      loaded.lines = splitter.take();
      break;
    }
  }
  ::close(fd);
  return loaded;
}

}  // namespace corvane
