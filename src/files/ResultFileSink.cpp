#include "files/ResultFileSink.h"

#include <cerrno>

#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"
#include "files/ResultRowText.h"

namespace corvane {

namespace {

std::optional<std::string> OpenFile(std::ofstream& file, const std::string& path) {
  if (path.empty()) return std::nullopt;
  errno = 0;
  file.open(path, std::ios::binary | std::ios::trunc);
  if (!file) return FileErrorText("create", path, errno ? errno : EIO);
  return std::nullopt;
}

std::optional<std::string> CloseFile(std::ofstream& file, const std::string& path) {
  if (!file.is_open()) return std::nullopt;
  errno = 0;
  file.close();
  if (!file) return FileErrorText("write", path, errno ? errno : EIO);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ResultFileSink::open(const std::string& logPath,
                                                const std::string& jsonlPath) {
  std::lock_guard lock(lock_);
  logPath_ = logPath;
  jsonlPath_ = jsonlPath;
  if (auto error = OpenFile(log_, logPath_)) return error;
  if (auto error = OpenFile(jsonl_, jsonlPath_)) return error;
  if (log_.is_open()) WriteResultLogHeader(log_);
  writing_ = log_.is_open() || jsonl_.is_open();
  return std::nullopt;
}

std::optional<std::string> ResultFileSink::close() {
  std::lock_guard lock(lock_);
  auto logError = CloseFile(log_, logPath_);
  auto jsonlError = CloseFile(jsonl_, jsonlPath_);
  return logError ? logError : jsonlError;
}

long ResultFileSink::rowsWritten() const {
  std::lock_guard lock(lock_);
  return written_;
}

void ResultFileSink::runStarted() { sequence_ = 1; }

std::int64_t ResultFileSink::addUserRows(int, int iterations,
                                         const std::vector<QueuedRequest>& requests) {
  return nextKey_.fetch_add(static_cast<long>(iterations) * static_cast<long>(requests.size()));
}

void ResultFileSink::write(const ResultRow& row) {
  ++written_;
  if (log_.is_open()) WriteResultLogRow(log_, TextOf(row));
  if (jsonl_.is_open()) jsonl_ << JsonLineOf(row) << '\n';
}

int ResultFileSink::recordAnswer(std::int64_t, ResultRow&& row) {
  if (!writing_) return sequence_.fetch_add(1, std::memory_order_relaxed);
  // Numbered under the lock, so that the files list the rows in the order of their numbers.
  std::lock_guard lock(lock_);
  row.record.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
  write(row);
  return row.record.sequence;
}

void ResultFileSink::userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent) {
  std::lock_guard lock(lock_);
  unanswered_.push_back(Unanswered{rows, firstUnanswered, firstSent});
}

void ResultFileSink::runEnded(bool aborted) {
  std::lock_guard lock(lock_);
  for (const Unanswered& u : unanswered_) {
    for (std::size_t i = u.first; i < u.rows.count(); ++i) {
      ResultRow row;
      row.user = u.rows.user;
      row.iteration = u.rows.iteration(i);
      row.queueNumber = u.rows.request(i).number;
      const bool sent = i == u.first && u.firstSent;
      row.record.status = sent ? kStatusSent : kStatusQueued;
      if (sent) row.record.messageNumber = row.queueNumber;
      row.aborted = aborted;
      write(row);
    }
  }
  unanswered_.clear();
}

}  // namespace corvane
