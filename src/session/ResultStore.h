// Every results row of the tester with its record, behind one lock: the window's sink for the
// rows of its runs. Keys are row positions: rows are only appended, and a reorder rewrites the
// store so that keys equal positions again. The lock is held only for copying in or out;
// nothing done under it waits for anything else.
//
// Rows are kept in a compact numeric form. Response texts are kept apart within a memory
// budget: identical texts are stored once, error responses are always kept, and the others are
// kept until the budget is spent; a row whose text was not kept says so in its response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ResultRecord.h"
#include "engine/ResultSink.h"

namespace corvane {

// The default budget for response texts.
inline constexpr std::size_t kDefaultResponseBudget = std::size_t(256) << 20;

// What a row shows for a response whose text was not kept.
std::string ResponseNotKeptText(std::size_t budgetBytes);

// Columns the results list sorts by (the list's column numbers).
enum class ResultColumn {
  Icon,
  User,
  Iteration,
  Message,
  Time,
  Error,
  Response,
  Sequence,
  Relative
};

// Which rows the results list shows: all of them, the answered errors, the rows of some queue
// numbers (one request type), or the rows answered with one error code.
struct RowFilter {
  enum class Kind { All, Errors, QueueNumbers, Code };
  Kind kind = Kind::All;
  std::vector<int> queueNumbers;  // QueueNumbers: the queue "#"s whose rows are shown
  ErrorCode code;                 // Code: the error code ("000" shows the rows answered OK)

  // Rows of QueueNumbers are shown from their creation; Errors and Code show answered rows only.
  // Whether a row's answer can make it shown (rather than its creation).
  bool byAnswer() const { return kind == Kind::Errors || kind == Kind::Code; }
};

class ResultStore : public ResultSink {
 public:
  explicit ResultStore(std::size_t responseBudgetBytes = kDefaultResponseBudget);
  ~ResultStore() override;
  ResultStore(const ResultStore&) = delete;
  ResultStore& operator=(const ResultStore&) = delete;

  // ResultSink
  // The warning icons of an aborted run last until the next run is planned.
  void runPlanned() override { clearAborted(); }
  void runStarted() override;
  std::int64_t addUserRows(int user, int iterations, const std::vector<QueuedRequest>& requests,
                           int firstIteration = 1) override;
  void markSent(std::int64_t key, int messageNumber) override;
  int recordAnswer(std::int64_t key, ResultRow&& row) override;
  // The rows a user that ended will never send show the warning sign (their records stay
  // unanswered); those of a user that could not start also show why as their response.
  void userEnded(const UserRows& rows, std::size_t firstUnanswered, bool firstSent,
                 const std::string& reason) override;
  void runEnded(bool aborted) override;

  // Appends a queued row and returns its key.
  std::int64_t addRow(int user, int iteration, int queueNumber);

  // Restarts sequence numbers at 1, as every run does.
  void resetSequence();
  // Rows that were queued or in flight when a run was aborted get the aborted icon.
  void markAborted();
  // The aborted icons go again: rows show their records' status, as at any refresh.
  void clearAborted();

  // Sorts the rows by a column as the results list sorts it (stable; numbers as numbers, texts
  // as texts) and rewrites the keys so that they equal the new positions.
  void sortBy(ResultColumn column, bool descending);
  // Rewrites the store in a new order: order[i] is the key of the row that goes to position i.
  // `order` must be a permutation of all keys; anything else leaves the store as it is.
  void reorder(const std::vector<std::uint32_t>& order);

  void clear();
  std::size_t size() const;

  // Copies of rows, with their response texts.
  ResultRow row(std::int64_t key) const;
  // Rows [first, first + count) with one hold of the lock; fewer at the end.
  std::vector<ResultRow> rows(std::size_t first, std::size_t count) const;
  std::vector<ResultRow> allRows() const;

  // The rows shown through a filter. Setting one looks at every row once; from then on rows
  // are let through as they are created or answered, never by looking at all rows again
  // (only a sort or a reorder does). Rows shown through a filter keep the list's order, except
  // that during a run the rows a filter shows by their answer (Errors, Code) are added in the
  // order they are answered; when the run ends they take their places in the list's order.
  void setFilter(RowFilter filter);
  RowFilter filter() const;
  // Rows shown: all rows without a filter.
  std::size_t shownSize() const;
  // Shown rows [first, first + count), with their keys when `keys` is given.
  std::vector<ResultRow> shownRows(std::size_t first, std::size_t count,
                                   std::vector<std::int64_t>* keys = nullptr) const;
  // Where the newest answer that the filter shows is among the shown rows; -1 when none is.
  std::int64_t newestShownAnswer() const;

  // The budget for response texts, and what the kept texts take now.
  void setResponseBudget(std::size_t bytes);
  std::size_t responseBudget() const;
  std::size_t responseBytesKept() const;
  // Rows whose response text was not kept because the budget was spent.
  std::size_t responsesNotKept() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
