#include "files/ResultFileSink.h"

#include <chrono>

#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"
#include "files/ResultRowText.h"

namespace corvane {

ResultFileSink::~ResultFileSink() {
  stopWriter();
}

std::optional<std::string> ResultFileSink::open(const std::string& logPath,
                                                const std::string& jsonlPath,
                                                const std::atomic<bool>* stop) {
  stopWriter();
  stop_ = stop;
  for (auto [file, path] : {std::pair{&log_, &logPath}, std::pair{&jsonl_, &jsonlPath}}) {
    if (path->empty()) continue;
    if (auto error = file->open(*path, stop)) {
      log_.discard();
      jsonl_.discard();
      return error;
    }
  }
  if (log_.isOpen()) WriteResultLogHeader(log_.stream());
  writing_ = log_.isOpen() || jsonl_.isOpen();
  if (writing_) {
    closing_ = false;
    writer_ = std::thread([this] { writerLoop(); });
  }
  return std::nullopt;
}

void ResultFileSink::stopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(lock_);
    closing_ = true;
  }
  work_.notify_all();
  writer_.join();
}

std::optional<std::string> ResultFileSink::close() {
  stopWriter();
  writing_ = false;
  // Both files are complete before either replaces its target.
  auto error = log_.finish();
  if (!error) error = jsonl_.finish();
  if (!error) error = log_.commit();
  if (!error) error = jsonl_.commit();
  log_.discard();
  jsonl_.discard();
  return error;
}

void ResultFileSink::runStarted() {
  sequence_ = 1;
}

std::int64_t ResultFileSink::addUserRows(int, int iterations,
                                         const std::vector<QueuedRequest>& requests, int) {
  return nextKey_.fetch_add(static_cast<long>(iterations) * static_cast<long>(requests.size()));
}

void ResultFileSink::write(const ResultRow& row) {
  if (log_.isOpen()) WriteResultLogRow(log_.stream(), TextOf(row));
  if (jsonl_.isOpen()) jsonl_.stream() << JsonLineOf(row) << '\n';
}

int ResultFileSink::recordAnswer(std::int64_t, ResultRow&& row) {
  if (!writing_) return sequence_.fetch_add(1, std::memory_order_relaxed);
  const std::size_t bytes = row.record.response.size();
  std::unique_lock lock(lock_);
  const auto full = [&] {
    return !queue_.empty() && (queue_.size() >= kQueueRows || queuedBytes_ + bytes > kQueueBytes);
  };
  const auto stopped = [&] { return stop_ != nullptr && stop_->load(); };
  if (full() && !stopped()) {
    const auto began = std::chrono::steady_clock::now();
    // Looked at in slices as well, so that a stop is seen even though nothing notifies it.
    while (full() && !stopped()) room_.wait_for(lock, std::chrono::milliseconds(50));
    waitedMicros_.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count(),
                            std::memory_order_relaxed);
  }
  // Numbered as it joins the queue, so that the files list the rows in the order of their
  // numbers.
  row.record.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
  const int sequence = row.record.sequence;
  queuedBytes_ += bytes;
  queue_.push_back(Entry{std::move(row), false, false});
  // The writer takes the rows in batches: it is woken when a batch is ready or the queue is
  // full, and otherwise looks every kWriterTick, so that a row costs a user no wake-up.
  const bool wake = queue_.size() == kBatchRows || full();
  lock.unlock();
  if (wake) work_.notify_one();
  return sequence;
}

void ResultFileSink::userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent,
                               const std::string& reason) {
  std::lock_guard lock(lock_);
  unanswered_.push_back(Unanswered{rows, firstUnanswered, firstSent, reason});
}

void ResultFileSink::runEnded(bool aborted) {
  if (!writing_) {
    std::lock_guard lock(lock_);
    unanswered_.clear();
    return;
  }
  {
    std::lock_guard lock(lock_);
    queue_.push_back(Entry{ResultRow{}, true, aborted});
    runEnding_ = true;
  }
  work_.notify_one();
}

void ResultFileSink::writerLoop() {
  std::deque<Entry> batch;
  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait_for(lock, kWriterTick,
                   [this] { return queue_.size() >= kBatchRows || closing_ || runEnding_; });
    if (queue_.empty()) {
      if (closing_) return;  // everything is written
      continue;
    }
    batch.swap(queue_);
    queuedBytes_ = 0;
    runEnding_ = false;
    lock.unlock();
    room_.notify_all();
    for (const Entry& entry : batch) {
      if (entry.runEnd) {
        writeUnanswered(entry.aborted);
      } else {
        write(entry.row);
      }
    }
    batch.clear();
    lock.lock();
  }
}

void ResultFileSink::writeUnanswered(bool aborted) {
  std::vector<Unanswered> users;
  {
    std::lock_guard lock(lock_);
    users.swap(unanswered_);
  }
  for (const Unanswered& u : users) {
    for (std::size_t i = u.first; i < u.rows.count(); ++i) {
      ResultRow row;
      row.user = u.rows.user;
      row.iteration = u.rows.iteration(i);
      row.queueNumber = u.rows.request(i).number;
      const bool sent = i == u.first && u.firstSent;
      row.record.status = sent ? kStatusSent : kStatusQueued;
      if (sent) row.record.messageNumber = row.queueNumber;
      if (!u.reason.empty()) row.record.response = "(" + u.reason + ")";
      row.aborted = aborted;
      write(row);
    }
  }
}

}  // namespace corvane
