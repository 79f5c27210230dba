// The headless runner's sink: every row of a run is written to the result log and the JSON
// Lines file as soon as it is final, and no row is kept. Answered rows come in the order in
// which they were answered; rows that were never answered follow when the run ends, once it is
// known whether it was aborted. What the sink holds does not grow with the number of requests:
// one entry per user that ended early.
//
// Each file is written under a temporary name beside its target and renamed over the target
// when the sink is closed, once every row is written and on disk. A failed write leaves the
// old targets as they were and removes the temporary files; so does a sink that is destroyed
// without being closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ResultSink.h"
#include "files/ReplacementFile.h"

namespace corvane {

class ResultFileSink : public ResultSink {
 public:
  ResultFileSink() = default;
  ResultFileSink(const ResultFileSink&) = delete;
  ResultFileSink& operator=(const ResultFileSink&) = delete;

  // Creates the temporary files beside the targets (an empty path is not written); an error
  // text naming the target and the reason when one cannot be created, and then none is kept.
  std::optional<std::string> open(const std::string& logPath, const std::string& jsonlPath);
  // Writes both files to the end and renames them over their targets; an error text naming
  // the target and the reason when a write failed, and then neither target is replaced.
  std::optional<std::string> close();

  // Rows created by the runs so far, and rows written.
  long rowsCreated() const { return nextKey_.load(); }
  long rowsWritten() const;

  void runStarted() override;
  std::int64_t addUserRows(int user, int iterations,
                           const std::vector<QueuedRequest>& requests) override;
  void markSent(std::int64_t, int) override {}
  int recordAnswer(std::int64_t key, ResultRow&& row) override;
  void userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent) override;
  void runEnded(bool aborted) override;

 private:
  struct Unanswered {
    UserRows rows;
    std::size_t first = 0;
    bool firstSent = false;
  };
  void write(const ResultRow& row);  // with lock_ held

  std::atomic<long> nextKey_{0};
  // Without files a row needs nothing but its sequence number, which needs no lock.
  bool writing_ = false;
  std::atomic<int> sequence_{1};
  mutable std::mutex lock_;
  long written_ = 0;
  std::vector<Unanswered> unanswered_;
  ReplacementFile log_, jsonl_;
};

}  // namespace corvane
