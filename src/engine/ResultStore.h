// Every results row of the tester with its record, behind one lock. Keys are row positions:
// rows are only appended, and a reorder rewrites the store so that keys equal positions again.
// The lock is held only for copying in or out; nothing done under it waits for anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"

namespace corvane {

// The fields of an answered request, prepared by the user before it takes the lock.
struct Answer {
  int status = kStatusAnsweredError;
  std::string responseTime;
  std::string errorCode;
  std::string response;
  std::string relativeTime;
};

class ResultStore {
 public:
  // Appends a queued row and returns its key.
  int addRow(int user, int iteration, std::string queueNumber);
  void reserve(std::size_t rows);

  // The user has sent the request of row `key`.
  void markSent(int key, const std::string& messageNumber);

  // Records the answer of row `key`, gives it the next sequence number and returns that number.
  int recordAnswer(int key, Answer&& answer);

  // Restarts sequence numbers at 1, as every run does.
  void resetSequence();

  // Rows that were queued or in flight when a run was aborted get the aborted icon.
  void markAborted();
  // The aborted icons go again: rows show their records' status, as at any refresh.
  void clearAborted();

  // Rewrites the store in a new order: order[i] is the key of the row that goes to position i.
  // `order` must be a permutation of all keys.
  void reorder(const std::vector<int>& order);

  void clear();
  std::size_t size() const;

  ResultRow row(int key) const;
  // Copies rows [first, first + count) with one hold of the lock; fewer at the end.
  std::vector<ResultRow> rows(std::size_t first, std::size_t count) const;
  std::vector<ResultRow> allRows() const;

  // Calls visit(key, row) for every row with the lock held; visit must not block.
  template <typename Visit>
  void visitRows(Visit&& visit) const {
    std::lock_guard lock(storeLock);
    for (std::size_t key = 0; key < slots_.size(); ++key) visit(key, rows_[slots_[key]]);
  }

 private:
  ResultRow& at(int key);  // grows the store for an unknown key, as a lookup does

  mutable std::mutex storeLock;
  // Rows stay where they were appended; slots_[key] says where the row with that key lives,
  // so a reorder rewrites a list of numbers, not the rows.
  std::vector<ResultRow> rows_;
  std::vector<std::uint32_t> slots_;
  int sequenceCounter = 1;
};

}  // namespace corvane
