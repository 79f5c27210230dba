#include "session/ResultStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "session/ResponseTexts.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvane {

namespace {

// Rows live in chunks of 2^19 rows with their part of the key index: 22 MiB each, eleven
// pages of 2 MiB. A growing store adds a chunk and never copies the rows it has; ten million
// rows take 20 chunks, and only what has been filled takes memory.
constexpr unsigned kChunkBits = 19;
constexpr std::size_t kChunkRows = std::size_t(1) << kChunkBits;
constexpr std::size_t kChunkMask = kChunkRows - 1;
// Keys and slots are 32-bit.
constexpr std::size_t kMostRows = UINT32_MAX;

// A row as the store keeps it: 40 bytes, 44 with its place in the key index.
struct PackedRow {
  std::int64_t responseMicros;
  std::int32_t user;
  std::int32_t iteration;
  std::int32_t queueNumber;
  std::int32_t messageNumber;
  std::int32_t sequence;
  std::int32_t relativeSeconds;
  std::uint32_t text;  // id of the response text
  char code[3];        // error code characters
  // Bits 0-1: length of the error code; 2-4: status; 5: aborted; 6: the response text was
  // not kept.
  std::uint8_t bits;

  static constexpr std::uint8_t kCodeLength = 0x03;
  static constexpr unsigned kStatusShift = 2;
  static constexpr std::uint8_t kStatus = 0x07 << kStatusShift;
  static constexpr std::uint8_t kAborted = 0x20;
  static constexpr std::uint8_t kNotKept = 0x40;

  int status() const { return (bits & kStatus) >> kStatusShift; }
  bool aborted() const { return bits & kAborted; }
  bool notKept() const { return bits & kNotKept; }
  int icon() const { return aborted() ? kStatusAborted : status(); }
  std::string_view errorCode() const { return {code, std::size_t(bits & kCodeLength)}; }

  void setStatus(int status) {
    bits = static_cast<std::uint8_t>((bits & ~kStatus) | ((status << kStatusShift) & kStatus));
  }
  void setFlag(std::uint8_t flag, bool on) {
    bits = static_cast<std::uint8_t>(on ? bits | flag : bits & ~flag);
  }
  void setErrorCode(const ErrorCode& errorCode) {
    const std::string_view chars = errorCode.view();
    code[0] = code[1] = code[2] = 0;
    std::copy(chars.begin(), chars.end(), code);
    bits = static_cast<std::uint8_t>((bits & ~kCodeLength) | chars.size());
  }
};
static_assert(sizeof(PackedRow) == 40);

PackedRow QueuedRow(int user, int iteration, int queueNumber) {
  PackedRow row{};
  row.responseMicros = -1;
  row.user = user;
  row.iteration = iteration;
  row.queueNumber = queueNumber;
  row.relativeSeconds = -1;
  row.text = ResponseTexts::kEmpty;
  row.setStatus(kStatusQueued);
  return row;
}

// Large blocks come straight from the system, zeroed, and go back to it when freed. Where the
// system gives 2 MiB pages on request they are asked for: each page costs a fault when first
// touched, and ten million rows, or a sort of them, would otherwise take a hundred thousand
// faults of 4 KiB pages, which are slow on virtual machines above all.
void* MapPages(std::size_t bytes) {
#if defined(__linux__)
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
#else
  void* p = std::calloc(1, bytes);
  if (!p) throw std::bad_alloc();
  return p;
#endif
}

void UnmapPages(void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__)
  munmap(p, bytes);
#else
  std::free(p);
#endif
}

struct Chunk {
  PackedRow rows[kChunkRows];
  std::uint32_t slots[kChunkRows];  // slots[key % kChunkRows]: where the row with that key lives
};

struct ChunkFree {
  void operator()(Chunk* chunk) const { UnmapPages(chunk, sizeof(Chunk)); }
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkFree>;

ChunkPtr NewChunk() {
  return ChunkPtr(static_cast<Chunk*>(MapPages(sizeof(Chunk))));
}

// The error code's characters as one number in their text order: each character counts one
// more than its byte and a missing one counts 0, so "" < "5" < "50" < "502" < "51".
std::int64_t ErrorCodeOrder(std::string_view code) {
  std::int64_t key = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    key = key << 9 | (i < code.size() ? static_cast<unsigned char>(code[i]) + 1 : 0);
  }
  return key;
}

// The "Rel" cell is "%M:%S": minutes within the hour and seconds, or empty for a row without
// a time (negative). Its text order is the order of the seconds within the hour, the empty
// cell first.
std::int64_t RelativeOrder(std::int32_t seconds) {
  return seconds < 0 ? -1 : seconds % 3600;
}

// A scratch array of a sort, its elements zero at first: from the heap when small, otherwise
// mapped (see MapPages) and given back as soon as the sort is done.
template <typename T>
class ScratchArray {
 public:
  explicit ScratchArray(std::size_t count) : count_(count), bytes_(count * sizeof(T)) {
    if (bytes_ == 0) return;
    if (bytes_ < kMapped) {
      data_ = static_cast<T*>(::operator new(bytes_));
      std::fill_n(data_, count_, T{});
    } else {
      data_ = static_cast<T*>(MapPages(bytes_));
    }
  }
  ~ScratchArray() {
    if (!data_) return;
    if (bytes_ < kMapped) {
      ::operator delete(data_);
    } else {
      UnmapPages(data_, bytes_);
    }
  }
  ScratchArray(ScratchArray&& other) noexcept { swap(other); }
  ScratchArray& operator=(ScratchArray&& other) noexcept {
    swap(other);
    return *this;
  }

  void swap(ScratchArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(bytes_, other.bytes_);
  }
  std::size_t size() const { return count_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kMapped = std::size_t(4) << 20;

  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

using SortKeys = ScratchArray<std::uint64_t>;

// Sorts the positions 0..n-1 by keys[position], equal keys in position order, and leaves
// them in `keys`: keys[i] becomes the position of the row that goes to i.
//
// Where the span of the keys and a position fit in 64 bits together (for every column but an
// extreme Time), each key becomes its distance from the first in the order asked, shifted
// above its position, and the numbers go through a radix sort over the key's bits alone: a
// few passes over the data whatever the keys are, and since each pass keeps the order of
// equal digits, equal keys stay in position order. Otherwise the keys are sorted with their
// positions as the tie-break.
void SortToOrder(SortKeys& keys, bool descending) {
  const std::size_t n = keys.size();
  if (n == 0) return;
  auto [low, high] = std::minmax_element(keys.begin(), keys.end(), [](auto a, auto b) {
    return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
  });
  const std::uint64_t least = *low, most = *high;
  const unsigned keyBits = std::bit_width(most - least);
  const unsigned positionBits = std::bit_width(n - 1);
  if (keyBits + positionBits <= 64) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t distance = descending ? most - keys[i] : keys[i] - least;
      keys[i] = distance << positionBits | i;
    }
    constexpr unsigned kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t(1) << kDigitBits;
    const unsigned passes = (keyBits + kDigitBits - 1) / kDigitBits;
    std::vector<std::array<std::size_t, kDigits>> counts(passes);
    for (auto& c : counts) c.fill(0);
    for (const std::uint64_t k : keys) {
      for (unsigned p = 0; p < passes; ++p) {
        ++counts[p][(k >> (positionBits + p * kDigitBits)) & (kDigits - 1)];
      }
    }
    SortKeys spare(0);
    for (unsigned p = 0; p < passes; ++p) {
      auto& count = counts[p];
      // A digit that is the same in every key leaves the order as it is.
      if (std::find(count.begin(), count.end(), n) != count.end()) continue;
      std::size_t start = 0;
      for (auto& c : count) start += std::exchange(c, start);
      if (spare.size() == 0) SortKeys(n).swap(spare);
      const unsigned shift = positionBits + p * kDigitBits;
      for (const std::uint64_t k : keys) spare[count[(k >> shift) & (kDigits - 1)]++] = k;
      keys.swap(spare);
    }
    const std::uint64_t mask = (std::uint64_t(1) << positionBits) - 1;
    for (std::uint64_t& k : keys) k &= mask;
    return;
  }
  struct Keyed {
    std::int64_t key;
    std::uint64_t position;
  };
  ScratchArray<Keyed> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {static_cast<std::int64_t>(keys[i]), i};
  std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return descending ? a.key > b.key : a.key < b.key;
    return a.position < b.position;
  });
  for (std::size_t i = 0; i < n; ++i) keys[i] = keyed[i].position;
}

std::string BytesText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;
  char text[48];
  if (bytes >= kGiB && bytes % kGiB == 0) {
    std::snprintf(text, sizeof text, "%zu GiB", bytes / kGiB);
  } else if (bytes >= kMiB && bytes % kMiB == 0) {
    std::snprintf(text, sizeof text, "%zu MiB", bytes / kMiB);
  } else if (bytes >= kMiB) {
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(kMiB));
  } else if (bytes >= kKiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / double(kKiB));
  } else {
    std::snprintf(text, sizeof text, "%zu bytes", bytes);
  }
  return text;
}

}  // namespace

std::string ResponseNotKeptText(std::size_t budgetBytes) {
  if (budgetBytes == 0) {
    return "(response not kept: no memory is set aside for response texts; raise the response "
           "budget in Options to keep them)";
  }
  return "(response not kept: the " + BytesText(budgetBytes) +
         " kept for response texts was used up; raise the response budget in Options to keep "
         "more)";
}

struct ResultStore::Impl {
  explicit Impl(std::size_t budget) : texts(budget) {}

  // Guards everything below but the texts, which have their own locks (taken after this one
  // where both are held).
  mutable std::mutex lock;
  std::vector<ChunkPtr> chunks;
  std::size_t count = 0;
  int nextSequence = 1;
  std::size_t notKept = 0;
  ResponseTexts texts;
  // The filter, the keys of the rows it shows, in the order shown, and a queue number's row
  // in `filterQueueNumbers` (for a fast test of QueueNumbers).
  RowFilter filter;
  std::vector<std::uint32_t> shown;
  std::vector<bool> filterQueueNumbers;
  std::int64_t newestAnswerKey = -1;  // the newest answered row, by key
  std::int64_t newestShownKey = -1;   // the newest answered row that the filter shows
  bool shownInAnswerOrder = false;    // rows were added by their answers since the last sort

  bool filtering() const { return filter.kind != RowFilter::Kind::All; }

  bool shows(const PackedRow& row) const {
    switch (filter.kind) {
      case RowFilter::Kind::All:
        return true;
      case RowFilter::Kind::Errors:
        return row.status() == kStatusAnsweredError;
      case RowFilter::Kind::QueueNumbers:
        return row.queueNumber >= 0 &&
               static_cast<std::size_t>(row.queueNumber) < filterQueueNumbers.size() &&
               filterQueueNumbers[static_cast<std::size_t>(row.queueNumber)];
      case RowFilter::Kind::Code:
        return (row.status() == kStatusAnsweredOk || row.status() == kStatusAnsweredError) &&
               row.errorCode() == filter.code.view();
    }
    return false;
  }

  // Looks at every row once, in the list's order.
  void rebuildShown() {
    shown.clear();
    shownInAnswerOrder = false;
    newestShownKey = -1;
    if (!filtering()) return;
    for (std::size_t key = 0; key < count; ++key) {
      if (key + kAhead < count) __builtin_prefetch(&byKey(key + kAhead));
      if (shows(byKey(key))) shown.push_back(static_cast<std::uint32_t>(key));
    }
  }

  // A row was just appended with the next key.
  void appended() {
    if (filter.kind == RowFilter::Kind::QueueNumbers && shows(at(count - 1))) {
      shown.push_back(static_cast<std::uint32_t>(count - 1));
    }
  }

  PackedRow& at(std::size_t slot) { return chunks[slot >> kChunkBits]->rows[slot & kChunkMask]; }
  const PackedRow& at(std::size_t slot) const {
    return chunks[slot >> kChunkBits]->rows[slot & kChunkMask];
  }
  std::uint32_t& slotOf(std::size_t key) {
    return chunks[key >> kChunkBits]->slots[key & kChunkMask];
  }
  std::uint32_t slotOf(std::size_t key) const {
    return chunks[key >> kChunkBits]->slots[key & kChunkMask];
  }
  PackedRow& byKey(std::size_t key) { return at(slotOf(key)); }
  const PackedRow& byKey(std::size_t key) const { return at(slotOf(key)); }

  // Rows are appended where the next key is, in a new chunk when the last is full.
  void append(const PackedRow& row) {
    if ((count >> kChunkBits) == chunks.size()) chunks.push_back(NewChunk());
    slotOf(count) = static_cast<std::uint32_t>(count);
    at(count) = row;
    ++count;
    if (filtering()) appended();
  }

  // The row of `key`, adding queued rows up to it when the store is shorter; nothing for a
  // key no store can hold.
  PackedRow* reach(std::int64_t key) {
    if (key < 0 || static_cast<std::uint64_t>(key) >= kMostRows) return nullptr;
    while (count <= static_cast<std::size_t>(key)) append(QueuedRow(0, 0, 0));
    return &byKey(static_cast<std::size_t>(key));
  }

  ResultRow unpack(const PackedRow& p) const {
    ResultRow row;
    row.user = p.user;
    row.iteration = p.iteration;
    row.queueNumber = p.queueNumber;
    row.aborted = p.aborted();
    ResultRecord& r = row.record;
    r.status = p.status();
    r.responseMicros = p.responseMicros;
    r.errorCode = ErrorCode(p.errorCode());
    r.response = texts.text(p.text);
    r.sequence = p.sequence;
    r.messageNumber = p.messageNumber;
    r.relativeSeconds = p.relativeSeconds;
    return row;
  }

  // The id a response gets: its text when it is kept, otherwise the notice that says why not.
  std::pair<std::uint32_t, bool> intern(const ResultRecord& record) {
    const auto cost = record.status == kStatusAnsweredError ? ResponseTexts::Cost::Always
                                                            : ResponseTexts::Cost::WithinBudget;
    if (const auto id = texts.intern(record.response, cost)) return {*id, true};
    return {texts.notKeptNotice(), false};
  }

  // Puts the rows in a new order: order[i] is the key of the row that goes to position i.
  // Only the index changes; the slots are worked out first into `order` itself, then written.
  template <typename Order>
  void apply(Order& order) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        __builtin_prefetch(&slotOf(static_cast<std::size_t>(order[i + kAhead])));
      }
      order[i] = slotOf(static_cast<std::size_t>(order[i]));
    }
    for (std::size_t i = 0; i < count; ++i) slotOf(i) = static_cast<std::uint32_t>(order[i]);
  }

  // Every row's sort key, by position, as the bits of an int64.
  template <typename KeyOf>
  SortKeys keys(KeyOf keyOf) const {
    SortKeys keys(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        const char* ahead = reinterpret_cast<const char*>(&byKey(i + kAhead));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(PackedRow) - 1);
      }
      keys[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(keyOf(byKey(i))));
    }
    return keys;
  }

  // After a sort, rows in key order lie anywhere in memory; reading them, the sort asks for
  // the row this many keys ahead so that it is at hand when its turn comes.
  static constexpr std::size_t kAhead = 32;
};

ResultStore::ResultStore(std::size_t responseBudgetBytes)
    : impl_(std::make_unique<Impl>(responseBudgetBytes)) {}

ResultStore::~ResultStore() = default;

void ResultStore::runStarted() {
  resetSequence();
}

std::int64_t ResultStore::addUserRows(int user, int iterations,
                                      const std::vector<QueuedRequest>& requests,
                                      int firstIteration) {
  std::lock_guard lock(impl_->lock);
  const auto first = static_cast<std::int64_t>(impl_->count);
  for (int iteration = firstIteration; iteration < firstIteration + iterations; ++iteration) {
    for (const QueuedRequest& request : requests) {
      if (impl_->count >= kMostRows) return first;
      impl_->append(QueuedRow(user, iteration, request.number));
    }
  }
  return first;
}

std::int64_t ResultStore::addRow(int user, int iteration, int queueNumber) {
  std::lock_guard lock(impl_->lock);
  if (impl_->count >= kMostRows) return -1;
  impl_->append(QueuedRow(user, iteration, queueNumber));
  return static_cast<std::int64_t>(impl_->count - 1);
}

void ResultStore::markSent(std::int64_t key, int messageNumber) {
  std::lock_guard lock(impl_->lock);
  PackedRow* row = impl_->reach(key);
  if (!row) return;
  row->setStatus(kStatusSent);
  row->messageNumber = messageNumber;
}

int ResultStore::recordAnswer(std::int64_t key, ResultRow&& answered) {
  // The text is found or kept before the rows' lock is taken: the hashing and copying happen
  // under a lock of the text table's stripe alone, so users answering at once wait neither
  // for each other's texts nor for the rows.
  const std::uint64_t generation = impl_->texts.generation();
  auto [text, kept] = impl_->intern(answered.record);
  std::lock_guard lock(impl_->lock);
  // A Clear between the two forgot the text; it is kept again (rarely, and only then, with
  // the rows' lock held).
  if (impl_->texts.generation() != generation) {
    std::tie(text, kept) = impl_->intern(answered.record);
  }
  PackedRow* row = impl_->reach(key);
  if (!row) return 0;
  const bool shownBefore = impl_->filtering() && impl_->shows(*row);
  impl_->notKept += (kept ? 0 : 1);
  impl_->notKept -= (row->notKept() ? 1 : 0);
  const ResultRecord& record = answered.record;
  row->user = answered.user;
  row->iteration = answered.iteration;
  row->queueNumber = answered.queueNumber;
  row->setStatus(record.status);
  row->setFlag(PackedRow::kAborted, answered.aborted);
  row->setFlag(PackedRow::kNotKept, !kept);
  row->responseMicros = record.responseMicros;
  row->setErrorCode(record.errorCode);
  row->text = text;
  // The number the request was sent with stays when the answer does not repeat it.
  if (record.messageNumber != 0) row->messageNumber = record.messageNumber;
  row->relativeSeconds = record.relativeSeconds;
  row->sequence = impl_->nextSequence++;
  impl_->newestAnswerKey = key;
  if (impl_->filtering() && impl_->shows(*row)) {
    impl_->newestShownKey = key;
    if (!shownBefore && impl_->filter.byAnswer()) {
      impl_->shown.push_back(static_cast<std::uint32_t>(key));
      impl_->shownInAnswerOrder = true;
    }
  }
  return row->sequence;
}

void ResultStore::userEnded(const UserRows& rows, std::size_t firstUnanswered, bool,
                            const std::string& reason) {
  std::optional<std::uint32_t> note;
  if (!reason.empty()) {
    ResultRecord record;
    record.status = kStatusAnsweredError;  // kept whatever the budget, as an error's text is
    record.response = "(" + reason + ")";
    const std::uint64_t generation = impl_->texts.generation();
    auto [text, kept] = impl_->intern(record);
    std::lock_guard lock(impl_->lock);
    if (impl_->texts.generation() != generation) std::tie(text, kept) = impl_->intern(record);
    if (kept) note = text;
  }
  // The user will send none of these rows any more: none of them is left waiting, they show
  // the warning sign as the rows of an aborted run do (the records keep their status).
  std::lock_guard lock(impl_->lock);
  for (std::size_t i = firstUnanswered; i < rows.count(); ++i) {
    PackedRow* row = impl_->reach(rows.firstKey + static_cast<std::int64_t>(i));
    if (!row) continue;
    if (note) row->text = *note;
    if (row->status() == kStatusQueued || row->status() == kStatusSent) {
      row->setFlag(PackedRow::kAborted, true);
    }
  }
}

void ResultStore::runEnded(bool aborted) {
  if (aborted) markAborted();
  std::lock_guard lock(impl_->lock);
  if (impl_->shownInAnswerOrder) {
    std::sort(impl_->shown.begin(), impl_->shown.end());
    impl_->shownInAnswerOrder = false;
  }
}

void ResultStore::resetSequence() {
  std::lock_guard lock(impl_->lock);
  impl_->nextSequence = 1;
}

void ResultStore::markAborted() {
  std::lock_guard lock(impl_->lock);
  for (std::size_t slot = 0; slot < impl_->count; ++slot) {
    PackedRow& row = impl_->at(slot);
    if (row.status() == kStatusQueued || row.status() == kStatusSent) {
      row.setFlag(PackedRow::kAborted, true);
    }
  }
}

void ResultStore::clearAborted() {
  std::lock_guard lock(impl_->lock);
  for (std::size_t slot = 0; slot < impl_->count; ++slot) {
    impl_->at(slot).setFlag(PackedRow::kAborted, false);
  }
}

void ResultStore::sortBy(ResultColumn column, bool descending) {
  std::lock_guard lock(impl_->lock);
  if (impl_->count < 2) return;
  SortKeys keys(0);
  switch (column) {
    case ResultColumn::Icon:
      keys = impl_->keys([](const PackedRow& r) { return r.icon(); });
      break;
    case ResultColumn::User:
      keys = impl_->keys([](const PackedRow& r) { return r.user; });
      break;
    case ResultColumn::Iteration:
      keys = impl_->keys([](const PackedRow& r) { return r.iteration; });
      break;
    case ResultColumn::Message:
      keys = impl_->keys([](const PackedRow& r) { return r.queueNumber; });
      break;
    case ResultColumn::Time:
      keys = impl_->keys([](const PackedRow& r) { return r.responseMicros; });
      break;
    case ResultColumn::Error:
      keys = impl_->keys([](const PackedRow& r) { return ErrorCodeOrder(r.errorCode()); });
      break;
    case ResultColumn::Response: {
      // Each distinct text is ranked once; the rows are then sorted by their texts' ranks.
      const std::vector<std::uint32_t> rank = impl_->texts.ranks();
      keys = impl_->keys(
          [&rank](const PackedRow& r) { return r.text < rank.size() ? rank[r.text] : 0; });
      break;
    }
    case ResultColumn::Sequence:
      keys = impl_->keys([](const PackedRow& r) { return r.sequence; });
      break;
    case ResultColumn::Relative:
      keys = impl_->keys([](const PackedRow& r) { return RelativeOrder(r.relativeSeconds); });
      break;
    default:
      return;
  }
  SortToOrder(keys, descending);
  impl_->apply(keys);
  impl_->newestAnswerKey = -1;
  impl_->rebuildShown();
}

void ResultStore::reorder(const std::vector<std::uint32_t>& order) {
  std::lock_guard lock(impl_->lock);
  if (order.size() != impl_->count) return;
  std::vector<bool> seen(order.size(), false);
  for (const std::uint32_t key : order) {
    if (key >= order.size() || seen[key]) return;
    seen[key] = true;
  }
  std::vector<std::uint32_t> slots = order;
  impl_->apply(slots);
  impl_->newestAnswerKey = -1;
  impl_->rebuildShown();
}

void ResultStore::clear() {
  std::lock_guard lock(impl_->lock);
  std::vector<ChunkPtr>().swap(impl_->chunks);
  impl_->count = 0;
  impl_->notKept = 0;
  impl_->texts.clear();
  impl_->shown.clear();
  impl_->shownInAnswerOrder = false;
  impl_->newestAnswerKey = impl_->newestShownKey = -1;
}

std::size_t ResultStore::size() const {
  std::lock_guard lock(impl_->lock);
  return impl_->count;
}

ResultRow ResultStore::row(std::int64_t key) const {
  std::lock_guard lock(impl_->lock);
  if (key < 0 || static_cast<std::uint64_t>(key) >= impl_->count) return {};
  return impl_->unpack(impl_->byKey(static_cast<std::size_t>(key)));
}

std::vector<ResultRow> ResultStore::rows(std::size_t first, std::size_t count) const {
  std::lock_guard lock(impl_->lock);
  std::vector<ResultRow> copy;
  if (first >= impl_->count) return copy;
  const std::size_t last = first + std::min(count, impl_->count - first);
  copy.reserve(last - first);
  for (std::size_t key = first; key < last; ++key) copy.push_back(impl_->unpack(impl_->byKey(key)));
  return copy;
}

std::vector<ResultRow> ResultStore::allRows() const {
  return rows(0, SIZE_MAX);
}

void ResultStore::setFilter(RowFilter filter) {
  std::lock_guard lock(impl_->lock);
  impl_->filterQueueNumbers.clear();
  if (filter.kind == RowFilter::Kind::QueueNumbers) {
    for (const int number : filter.queueNumbers) {
      if (number < 0 || number > 1 << 24) continue;  // no queue has such a row
      if (static_cast<std::size_t>(number) >= impl_->filterQueueNumbers.size()) {
        impl_->filterQueueNumbers.resize(static_cast<std::size_t>(number) + 1, false);
      }
      impl_->filterQueueNumbers[static_cast<std::size_t>(number)] = true;
    }
  }
  impl_->filter = std::move(filter);
  impl_->rebuildShown();
}

RowFilter ResultStore::filter() const {
  std::lock_guard lock(impl_->lock);
  return impl_->filter;
}

std::size_t ResultStore::shownSize() const {
  std::lock_guard lock(impl_->lock);
  return impl_->filtering() ? impl_->shown.size() : impl_->count;
}

std::vector<ResultRow> ResultStore::shownRows(std::size_t first, std::size_t count,
                                              std::vector<std::int64_t>* keys) const {
  std::lock_guard lock(impl_->lock);
  std::vector<ResultRow> copy;
  if (keys) keys->clear();
  const std::size_t total = impl_->filtering() ? impl_->shown.size() : impl_->count;
  if (first >= total) return copy;
  const std::size_t last = first + std::min(count, total - first);
  copy.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t key = impl_->filtering() ? impl_->shown[i] : i;
    copy.push_back(impl_->unpack(impl_->byKey(key)));
    if (keys) keys->push_back(static_cast<std::int64_t>(key));
  }
  return copy;
}

std::int64_t ResultStore::newestShownAnswer() const {
  std::lock_guard lock(impl_->lock);
  const Impl& d = *impl_;
  if (!d.filtering()) return d.newestAnswerKey;
  if (d.newestShownKey < 0) return -1;
  if (d.shownInAnswerOrder) return static_cast<std::int64_t>(d.shown.size()) - 1;
  const auto at = std::lower_bound(d.shown.begin(), d.shown.end(),
                                   static_cast<std::uint32_t>(d.newestShownKey));
  if (at == d.shown.end() || *at != static_cast<std::uint32_t>(d.newestShownKey)) return -1;
  return at - d.shown.begin();
}

void ResultStore::setResponseBudget(std::size_t bytes) {
  impl_->texts.setBudget(bytes);
}

std::size_t ResultStore::responseBudget() const {
  return impl_->texts.budget();
}

std::size_t ResultStore::responseBytesKept() const {
  return impl_->texts.bytesKept();
}

std::size_t ResultStore::responsesNotKept() const {
  std::lock_guard lock(impl_->lock);
  return impl_->notKept;
}

}  // namespace corvane
