// Where the rows of a run go. The window's result store keeps every row; the headless runner
// writes each row to its files once it is final and keeps none. Every call may come from any
// thread: the run's control thread creates rows while its users record answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/QueuedRequest.h"
#include "engine/ResultRecord.h"

namespace corvane {

// Rows of one virtual user: for each iteration from firstIteration, every request in order. Row
// i has the key firstKey + i. A user of a run that a duration or an arrival rate ends gets its
// rows one request at a time: then `requests` holds that request alone, and queueOffset says
// where it stands in the queue.
struct UserRows {
  int user = 0;
  int iterations = 0;
  std::shared_ptr<const std::vector<QueuedRequest>> requests;
  std::int64_t firstKey = 0;
  int firstIteration = 1;
  std::size_t queueOffset = 0;

  std::size_t count() const { return static_cast<std::size_t>(iterations) * requests->size(); }
  const QueuedRequest& request(std::size_t i) const { return (*requests)[i % requests->size()]; }
  int iteration(std::size_t i) const {
    return static_cast<int>(i / requests->size()) + firstIteration;
  }
  // The place in the run's queue of row i's request.
  std::size_t queueIndex(std::size_t i) const { return queueOffset + i % requests->size(); }
};

class ResultSink {
 public:
  virtual ~ResultSink() = default;

  // Send has planned a new run; called on the owner's thread before any thread of the run
  // starts (the window's store forgets which rows the last run left aborted).
  virtual void runPlanned() {}
  // A run starts: sequence numbers begin again at 1.
  virtual void runStarted() = 0;
  // Creates queued rows of a user and returns the key of the first: all of them before it
  // starts, or, in a run that time or an arrival rate ends, one at a time as it goes. Their
  // iterations count from `firstIteration`.
  virtual std::int64_t addUserRows(int user, int iterations,
                                   const std::vector<QueuedRequest>& requests,
                                   int firstIteration = 1) = 0;
  // The request of row `key` has been sent.
  virtual void markSent(std::int64_t key, int messageNumber) = 0;
  // Row `key` was answered: `row` holds its columns and record. The sink gives it the run's
  // next sequence number and returns that number.
  virtual int recordAnswer(std::int64_t key, ResultRow&& row) = 0;
  // A user has ended. Its rows from `firstUnanswered` on were never answered; that one was
  // sent when `firstSent` is set, the rest stayed queued. `reason`, when there is one, says why
  // none of them was sent (the user could not connect, or the system refused its thread).
  virtual void userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent,
                         const std::string& reason = {}) = 0;
  // Every user of the run has ended; rows still queued or in flight of an aborted run are
  // marked so.
  virtual void runEnded(bool aborted) = 0;
};

}  // namespace corvane
