#include "files/RequestFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvane {

namespace {
constexpr const char* kLineEnd = "\r\n";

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

void WriteRequestFile(std::ostream& out, SaveMode mode, const std::vector<QueuedRequest>& queue,
                      const std::vector<ResultRowText>& results) {
  switch (mode) {
    case SaveMode::Requests:
      for (const QueuedRequest& q : queue) out << q.message << kLineEnd;
      break;
    case SaveMode::Results:
      for (const ResultRowText& r : results) out << r.response << kLineEnd;
      break;
    case SaveMode::Both:
      for (const QueuedRequest& q : queue) {
        const long number = q.number;
        out << q.message << kLineEnd;
        for (const ResultRowText& r : results) {
          if (LeadingNumber(r.messageNumber) == number) WriteResultLine(out, r);
        }
      }
      break;
  }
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

std::optional<std::string> WriteFileAt(const std::string& path,
                                       const std::function<void(std::ostream&)>& write) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return FileErrorText("create", path, errno ? errno : EIO);
  write(out);
  out.close();
  if (!out) return FileErrorText("write", path, errno ? errno : EIO);
  return std::nullopt;
}

std::optional<std::string> SaveRequestFile(const std::string& path, SaveMode mode,
                                           const std::vector<QueuedRequest>& queue,
                                           const std::vector<ResultRowText>& results) {
  return WriteFileAt(path, [&](std::ostream& out) { WriteRequestFile(out, mode, queue, results); });
}

bool IsRequestLine(std::string_view line) {
  if (line.empty()) return false;
  const auto bar = line.find('|');
  if (bar == std::string_view::npos || bar == 0) return false;
  return line.find("ERRCODE") == std::string_view::npos;
}

std::vector<std::string> ReadRequestLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (IsRequestLine(line)) lines.push_back(line);
  }
  return lines;
}

LoadedRequests LoadRequestFile(const std::string& path) {
  LoadedRequests loaded;
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    loaded.error = FileErrorText("open", path, errno ? errno : ENOENT);
    return loaded;
  }
  loaded.lines = ReadRequestLines(in);
  if (in.bad()) loaded.error = FileErrorText("read", path, errno ? errno : EIO);
  return loaded;
}

}  // namespace corvane
