#include "files/ResultFileSink.h"

#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"
#include "files/ResultRowText.h"

namespace corvane {

std::optional<std::string> ResultFileSink::open(const std::string& logPath,
                                                const std::string& jsonlPath) {
  std::lock_guard lock(lock_);
  for (auto [file, path] : {std::pair{&log_, &logPath}, std::pair{&jsonl_, &jsonlPath}}) {
    if (path->empty()) continue;
    if (auto error = file->open(*path)) {
      log_.discard();
      jsonl_.discard();
      return error;
    }
  }
  if (log_.isOpen()) WriteResultLogHeader(log_.stream());
  writing_ = log_.isOpen() || jsonl_.isOpen();
  return std::nullopt;
}

std::optional<std::string> ResultFileSink::close() {
  std::lock_guard lock(lock_);
  // Both files are complete before either replaces its target.
  auto error = log_.finish();
  if (!error) error = jsonl_.finish();
  if (!error) error = log_.commit();
  if (!error) error = jsonl_.commit();
  log_.discard();
  jsonl_.discard();
  return error;
}

long ResultFileSink::rowsWritten() const {
  std::lock_guard lock(lock_);
  return written_;
}

void ResultFileSink::runStarted() {
  sequence_ = 1;
}

std::int64_t ResultFileSink::addUserRows(int, int iterations,
                                         const std::vector<QueuedRequest>& requests) {
  return nextKey_.fetch_add(static_cast<long>(iterations) * static_cast<long>(requests.size()));
}

void ResultFileSink::write(const ResultRow& row) {
  ++written_;
  if (log_.isOpen()) WriteResultLogRow(log_.stream(), TextOf(row));
  if (jsonl_.isOpen()) jsonl_.stream() << JsonLineOf(row) << '\n';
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
