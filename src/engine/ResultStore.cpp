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
  slots_.push_back(static_cast<std::uint32_t>(rows_.size() - 1));
  return static_cast<int>(slots_.size() - 1);
}

void ResultStore::reserve(std::size_t rows) {
  std::lock_guard lock(storeLock);
  rows_.reserve(rows);
  slots_.reserve(rows);
}

ResultRow& ResultStore::at(int key) {
  const auto index = static_cast<std::size_t>(std::max(key, 0));
  while (index >= slots_.size()) {
    rows_.emplace_back();
    slots_.push_back(static_cast<std::uint32_t>(rows_.size() - 1));
  }
  return rows_[slots_[index]];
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

void ResultStore::clearAborted() {
  std::lock_guard lock(storeLock);
  for (ResultRow& row : rows_) row.aborted = false;
}

void ResultStore::reorder(const std::vector<int>& order) {
  std::lock_guard lock(storeLock);
  if (order.size() != slots_.size()) return;
  std::vector<bool> seen(slots_.size(), false);
  for (int key : order) {
    if (key < 0 || static_cast<std::size_t>(key) >= slots_.size() || seen[key]) return;
    seen[key] = true;
  }
  std::vector<std::uint32_t> reordered(slots_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    reordered[i] = slots_[static_cast<std::size_t>(order[i])];
  }
  slots_ = std::move(reordered);
}

void ResultStore::clear() {
  std::lock_guard lock(storeLock);
  rows_.clear();
  rows_.shrink_to_fit();
  slots_.clear();
  slots_.shrink_to_fit();
}

std::size_t ResultStore::size() const {
  std::lock_guard lock(storeLock);
  return slots_.size();
}

ResultRow ResultStore::row(int key) const {
  std::lock_guard lock(storeLock);
  if (key < 0 || static_cast<std::size_t>(key) >= slots_.size()) return {};
  return rows_[slots_[static_cast<std::size_t>(key)]];
}

std::vector<ResultRow> ResultStore::rows(std::size_t first, std::size_t count) const {
  std::lock_guard lock(storeLock);
  std::vector<ResultRow> copy;
  if (first >= slots_.size()) return copy;
  const std::size_t last = std::min(slots_.size(), first + count);
  copy.reserve(last - first);
  for (std::size_t key = first; key < last; ++key) copy.push_back(rows_[slots_[key]]);
  return copy;
}

std::vector<ResultRow> ResultStore::allRows() const { return rows(0, size()); }

}  // namespace corvane
