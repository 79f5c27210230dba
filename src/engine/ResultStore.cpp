#include "engine/ResultStore.h"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane {

int ResultStore::addRow(int user, int iteration, std::string queueNumber) {
  std::lock_guard lock(storeLock);
  ResultRow& row = rows_.emplace_back();
  row.user = user;
  row.iteration = iteration;
  row.queueNumber = std::move(queueNumber);
  return static_cast<int>(rows_.size() - 1);
}

void ResultStore::reserve(std::size_t rows) {
  std::lock_guard lock(storeLock);
  rows_.reserve(rows);
}

ResultRow& ResultStore::at(int key) {
  const auto index = static_cast<std::size_t>(std::max(key, 0));
  if (index >= rows_.size()) rows_.resize(index + 1);
  return rows_[index];
}

void ResultStore::markSent(int key, const std::string& messageNumber) {
  std::lock_guard lock(storeLock);
  ResultRecord& record = at(key).record;
  record.status = kStatusSent;
  record.messageNumber = messageNumber;
}

int ResultStore::recordAnswer(int key, Answer&& answer) {
  std::lock_guard lock(storeLock);
  ResultRecord& record = at(key).record;
  record.status = answer.status;
  record.responseTime = std::move(answer.responseTime);
  record.errorCode = std::move(answer.errorCode);
  record.response = std::move(answer.response);
  record.relativeTime = std::move(answer.relativeTime);
  const int sequence = sequenceCounter++;
  record.sequence = std::to_string(sequence);
  return sequence;
}

void ResultStore::resetSequence() {
  std::lock_guard lock(storeLock);
  sequenceCounter = 1;
}

void ResultStore::markAborted() {
  std::lock_guard lock(storeLock);
  for (ResultRow& row : rows_) {
    if (row.record.status == kStatusQueued || row.record.status == kStatusSent) row.aborted = true;
  }
}

void ResultStore::reorder(const std::vector<int>& order) {
  std::lock_guard lock(storeLock);
  if (order.size() != rows_.size()) return;
  std::vector<ResultRow> reordered;
  reordered.reserve(rows_.size());
  for (int key : order) reordered.push_back(std::move(rows_[static_cast<std::size_t>(key)]));
  rows_ = std::move(reordered);
}

void ResultStore::clear() {
  std::lock_guard lock(storeLock);
  rows_.clear();
  rows_.shrink_to_fit();
}

std::size_t ResultStore::size() const {
  std::lock_guard lock(storeLock);
  return rows_.size();
}

ResultRow ResultStore::row(int key) const {
  std::lock_guard lock(storeLock);
  if (key < 0 || static_cast<std::size_t>(key) >= rows_.size()) return {};
  return rows_[static_cast<std::size_t>(key)];
}

std::vector<ResultRow> ResultStore::rows(std::size_t first, std::size_t count) const {
  std::lock_guard lock(storeLock);
  std::vector<ResultRow> copy;
  if (first >= rows_.size()) return copy;
  const std::size_t last = std::min(rows_.size(), first + count);
  copy.assign(rows_.begin() + static_cast<std::ptrdiff_t>(first),
              rows_.begin() + static_cast<std::ptrdiff_t>(last));
  return copy;
}

std::vector<ResultRow> ResultStore::allRows() const { return rows(0, size()); }

}  // namespace corvane
