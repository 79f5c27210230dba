// The headless runner's sink: every row of a run is written to the result log and the JSON
// Lines file as soon as it is final, and no row is kept. Answered rows come in the order in
// which they were answered; rows that were never answered follow when the run ends, once it is
// known whether it was aborted. What the sink holds does not grow with the number of requests:
// one entry per user that ended early, and a bounded queue of rows on their way to the files.
//
// The files are written by one writer thread of the sink's own. Virtual users hand their rows
// to it through the queue and never write a file or wait for one while they hold a lock; when
// the files cannot keep up and the queue is full, users wait for room (a row is never dropped),
// and the time they waited is counted. Once the stop flag given to open() is set, users no
// longer wait: the rows of their last exchanges go on the queue regardless, which the number of
// users bounds.
//
// Each file is written under a temporary name beside its target and renamed over the target
// when the sink is closed, once every row is written and on disk. A failed write leaves the
// old targets as they were and removes the temporary files; so does a sink that is destroyed
// without being closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ResultSink.h"
#include "files/ReplacementFile.h"

namespace corvane {

class ResultFileSink : public ResultSink {
 public:
  // Rows and response bytes the queue holds at most before users wait (the writer holds as much
  // again while it writes the batch it took).
  static constexpr std::size_t kQueueRows = 4096;
  static constexpr std::size_t kQueueBytes = std::size_t(32) << 20;
  // The writer is woken for a batch of this many rows, and looks at the queue this often.
  static constexpr std::size_t kBatchRows = 256;
  static constexpr std::chrono::milliseconds kWriterTick{10};

  ResultFileSink() = default;
  ~ResultFileSink() override;
  ResultFileSink(const ResultFileSink&) = delete;
  ResultFileSink& operator=(const ResultFileSink&) = delete;

  // Creates the temporary files beside the targets (an empty path is not written); an error
  // text naming the target and the reason when one cannot be created, and then none is kept.
  // `stop` (the runner's interrupt) ends every wait for a target, as ReplacementFile says;
  // it must outlive the sink.
  std::optional<std::string> open(const std::string& logPath, const std::string& jsonlPath,
                                  const std::atomic<bool>* stop = nullptr);
  // Writes both files to the end and renames them over their targets; an error text naming
  // the target and the reason when a write failed, and then neither target is replaced.
  std::optional<std::string> close();

  // How long virtual users waited, added up, because the files could not keep up.
  std::int64_t waitedMicros() const { return waitedMicros_.load(); }

  void runStarted() override;
  std::int64_t addUserRows(int user, int iterations, const std::vector<QueuedRequest>& requests,
                           int firstIteration = 1) override;
  void markSent(std::int64_t, int) override {}
  int recordAnswer(std::int64_t key, ResultRow&& row) override;
  void userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent,
                 const std::string& reason) override;
  void runEnded(bool aborted) override;

 private:
  struct Unanswered {
    UserRows rows;
    std::size_t first = 0;
    bool firstSent = false;
    std::string reason;
  };
  // What the writer takes from the queue: an answered row, or the end of a run.
  struct Entry {
    ResultRow row;
    bool runEnd = false;
    bool aborted = false;
  };
  void writerLoop();
  void write(const ResultRow& row);  // on the writer thread
  void writeUnanswered(bool aborted);
  void stopWriter();

  std::atomic<long> nextKey_{0};
  // Without files a row needs nothing but its sequence number, which needs no lock.
  bool writing_ = false;
  std::atomic<int> sequence_{1};
  const std::atomic<bool>* stop_ = nullptr;

  mutable std::mutex lock_;  // the queue and what follows; never held across a write
  std::condition_variable room_, work_;
  std::deque<Entry> queue_;
  std::size_t queuedBytes_ = 0;
  bool closing_ = false;
  bool runEnding_ = false;  // the end of a run is queued: the writer takes it at once
  std::vector<Unanswered> unanswered_;
  std::atomic<std::int64_t> waitedMicros_{0};

  ReplacementFile log_, jsonl_;  // written by the writer thread alone while it runs
  std::thread writer_;
};

}  // namespace corvane
