#include "stats/RunStatistics.h"

#include <algorithm>
#include <thread>

namespace corvane::stats {

namespace {

constexpr std::int64_t kClosing = -1;

// A code of up to three bytes packed into one word: a marker bit (so that no code packs to 0,
// which marks a free slot), the length in two bits, then the bytes.
std::uint32_t PackCode(std::string_view code) {
  std::uint32_t key = (1u << 26) | (static_cast<std::uint32_t>(code.size()) << 24);
  for (std::size_t i = 0; i < code.size(); ++i) {
    key |= static_cast<std::uint32_t>(static_cast<unsigned char>(code[i])) << (16 - 8 * i);
  }
  return key;
}

std::string UnpackCode(std::uint32_t key) {
  std::string code((key >> 24) & 3u, '\0');
  for (std::size_t i = 0; i < code.size(); ++i) {
    code[i] = static_cast<char>((key >> (16 - 8 * i)) & 0xFFu);
  }
  return code;
}

}  // namespace

// Counters are raised with release and read with acquire, so that a reader who sees a count
// also sees the code slot it was counted under.
struct RunStatistics::TypeCell {
  ConcurrentHistogram latency;
  alignas(64) std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> failed{0};                         // the tester's own errors
  std::atomic<std::uint64_t> dropped{0};                        // never sent (open model)
  std::array<std::atomic<std::uint64_t>, kCodeSlots> errors{};  // by code slot, failed included
  // Made when the open model first records into the cell: a closed run needs none.
  std::atomic<ConcurrentHistogram*> intended{nullptr};
  ~TypeCell() { delete intended.load(std::memory_order_acquire); }
};

struct RunStatistics::CodeCell {
  std::atomic<ConcurrentHistogram*> latency{nullptr};  // made on first use
  std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> failed{0};
};

struct RunStatistics::SecondCell {
  // Recorders inside the slot; the owner waits for none before it reads and empties the slot.
  alignas(64) std::atomic<int> writers{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> dropped{0};
  ConcurrentHistogram latency;
  std::atomic<ConcurrentHistogram*> intended{nullptr};  // made on first use, kept once made
  ~SecondCell() { delete intended.load(std::memory_order_acquire); }
};

struct alignas(64) RunStatistics::Shard {
  explicit Shard(std::size_t typeCells) : types(new std::atomic<TypeCell*>[typeCells]) {
    for (std::size_t t = 0; t < typeCells; ++t) types[t].store(nullptr, std::memory_order_relaxed);
    typeCount = typeCells;
  }
  ~Shard() {
    for (CodeCell& cell : codes) delete cell.latency.load(std::memory_order_acquire);
    for (std::size_t t = 0; t < typeCount; ++t) delete types[t].load(std::memory_order_acquire);
  }
  // Per type, then one for every other type; each made when the shard first records it.
  std::unique_ptr<std::atomic<TypeCell*>[]> types;
  std::size_t typeCount = 0;
  std::array<CodeCell, kCodeSlots> codes;
  std::array<SecondCell, kSecondSlots> seconds;
  alignas(64) std::atomic<std::uint64_t> unplaced{0};
};

RunStatistics::RunStatistics(std::vector<std::string> requestTypes, int shards,
                             std::size_t moreTypes)
    : foldedTypes_(moreTypes) {
  for (std::string& type : requestTypes) {
    if (typeIndexes_.count(type) != 0) continue;  // keeps the first of duplicates
    if (types_.size() == kMaxTypes) {
      ++foldedTypes_;
      continue;
    }
    typeIndexes_.emplace(type, static_cast<int>(types_.size()));
    types_.push_back(std::move(type));
  }
  planned_.reset(new std::atomic<std::uint64_t>[types_.size() + 1]);
  for (std::size_t i = 0; i <= types_.size(); ++i) planned_[i].store(0, std::memory_order_relaxed);
  const int shardCount = std::max(1, shards);
  shards_.reserve(static_cast<std::size_t>(shardCount));
  for (int i = 0; i < shardCount; ++i)
    shards_.push_back(std::make_unique<Shard>(types_.size() + 1));
  for (int i = 0; i < kSecondSlots; ++i) slotSecond_[static_cast<std::size_t>(i)].store(i);
}

RunStatistics::~RunStatistics() = default;

int RunStatistics::typeIndex(std::string_view requestType) const {
  const auto it = typeIndexes_.find(requestType);
  return it == typeIndexes_.end() ? -1 : it->second;
}

std::size_t RunStatistics::typeSlot(int typeIndex) const {
  return typeIndex >= 0 && static_cast<std::size_t>(typeIndex) < types_.size()
             ? static_cast<std::size_t>(typeIndex)
             : types_.size();
}

RunStatistics::TypeCell& RunStatistics::typeCell(Shard& shard, std::size_t type) {
  std::atomic<TypeCell*>& slot = shard.types[type];
  TypeCell* existing = slot.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  auto made = std::make_unique<TypeCell>();
  if (slot.compare_exchange_strong(existing, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    typeCells_.fetch_add(1, std::memory_order_relaxed);
    return *made.release();
  }
  return *existing;  // another thread of this shard made it first
}

void RunStatistics::addPlanned(int typeIndex, std::uint64_t requests) {
  planned_[typeSlot(typeIndex)].fetch_add(requests, std::memory_order_relaxed);
}

int RunStatistics::codeSlot(std::string_view errorCode) {
  if (errorCode == "000") return kSuccessSlot;
  if (errorCode.size() > 3) return kOtherSlot;
  static_assert((kMaxCodes & (kMaxCodes - 1)) == 0, "the code table is probed modulo its size");
  const std::uint32_t key = PackCode(errorCode);
  const std::uint32_t start = (key * 0x9E3779B1u) >> (32 - std::bit_width(unsigned{kMaxCodes - 1}));
  for (std::uint32_t probe = 0; probe < kMaxCodes; ++probe) {
    const std::size_t slot = (start + probe) & (kMaxCodes - 1);
    std::uint32_t seen = codeKeys_[slot].load(std::memory_order_acquire);
    if (seen == 0 && codeKeys_[slot].compare_exchange_strong(seen, key, std::memory_order_acq_rel,
                                                             std::memory_order_acquire)) {
      return static_cast<int>(slot);
    }
    if (seen == key) return static_cast<int>(slot);
  }
  return kOtherSlot;
}

std::string RunStatistics::codeName(int slot) const {
  if (slot == kOtherSlot) return std::string(kOtherCode);
  if (slot == kSuccessSlot) return "000";
  return UnpackCode(codeKeys_[static_cast<std::size_t>(slot)].load(std::memory_order_acquire));
}

ConcurrentHistogram& RunStatistics::lazyHistogram(std::atomic<ConcurrentHistogram*>& slot) {
  ConcurrentHistogram* existing = slot.load(std::memory_order_acquire);
  if (existing != nullptr) return *existing;
  auto made = std::make_unique<ConcurrentHistogram>();
  if (slot.compare_exchange_strong(existing, made.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    codeHistograms_.fetch_add(1, std::memory_order_relaxed);
    return *made.release();
  }
  return *existing;  // another thread of this shard made it first
}

void RunStatistics::recordAnswer(int shard, int typeIndex, std::int64_t micros,
                                 std::string_view errorCode, bool ok, std::int64_t runMicros,
                                 std::int64_t intendedMicros) {
  const int shardCount = static_cast<int>(shards_.size());
  Shard& s = *shards_[static_cast<std::size_t>((shard % shardCount + shardCount) % shardCount)];
  const int code = codeSlot(errorCode);

  // An answer without a time (a failure found before any exchange) counts in the totals and by
  // code, but in no latency and in no second.
  const bool timed = micros >= 0;
  TypeCell& type = typeCell(s, typeSlot(typeIndex));
  if (timed) type.latency.record(micros);
  const bool scheduled = timed && intendedMicros >= 0;
  if (scheduled) lazyHistogram(type.intended).record(intendedMicros);
  if (ok) {
    type.ok.fetch_add(1, std::memory_order_release);
  } else {
    type.errors[static_cast<std::size_t>(code)].fetch_add(1, std::memory_order_release);
  }

  CodeCell& byCode = s.codes[static_cast<std::size_t>(code)];
  if (timed) lazyHistogram(byCode.latency).record(micros);
  (ok ? byCode.ok : byCode.errors).fetch_add(1, std::memory_order_release);
  if (!timed) return;

  // The owner marks a slot closing and then waits for its writers to leave; a recorder counts
  // itself in before it looks at the slot's second. With both sides sequentially consistent,
  // either the owner sees the writer or the writer sees the slot closing.
  const std::int64_t second = std::max<std::int64_t>(0, runMicros) / kMicrosPerSecond;
  const std::size_t slot = static_cast<std::size_t>(second % kSecondSlots);
  SecondCell& cell = s.seconds[slot];
  cell.writers.fetch_add(1, std::memory_order_seq_cst);
  if (slotSecond_[slot].load(std::memory_order_seq_cst) == second) {
    cell.latency.record(micros);
    if (scheduled) lazyHistogram(cell.intended).record(intendedMicros);
    if (!ok) cell.errors.fetch_add(1, std::memory_order_relaxed);
  } else {
    s.unplaced.fetch_add(1, std::memory_order_relaxed);
  }
  cell.writers.fetch_sub(1, std::memory_order_release);
}

void RunStatistics::recordFailure(int shard, int typeIndex, std::string_view errorCode,
                                  std::int64_t runMicros) {
  const int shardCount = static_cast<int>(shards_.size());
  Shard& s = *shards_[static_cast<std::size_t>((shard % shardCount + shardCount) % shardCount)];
  const int code = codeSlot(errorCode);
  TypeCell& type = typeCell(s, typeSlot(typeIndex));
  // The failure is counted before the error, so that a reader who sees the error also sees that
  // it was no answer.
  type.failed.fetch_add(1, std::memory_order_release);
  type.errors[static_cast<std::size_t>(code)].fetch_add(1, std::memory_order_release);
  CodeCell& byCode = s.codes[static_cast<std::size_t>(code)];
  byCode.failed.fetch_add(1, std::memory_order_release);
  byCode.errors.fetch_add(1, std::memory_order_release);
  countInSecond(s, runMicros, &SecondCell::errors);
}

void RunStatistics::recordDropped(int shard, int typeIndex, std::int64_t runMicros) {
  const int shardCount = static_cast<int>(shards_.size());
  Shard& s = *shards_[static_cast<std::size_t>((shard % shardCount + shardCount) % shardCount)];
  typeCell(s, typeSlot(typeIndex)).dropped.fetch_add(1, std::memory_order_release);
  countInSecond(s, runMicros, &SecondCell::dropped);
}

void RunStatistics::countInSecond(Shard& s, std::int64_t runMicros,
                                  std::atomic<std::uint64_t> SecondCell::*counter) {
  const std::int64_t second = std::max<std::int64_t>(0, runMicros) / kMicrosPerSecond;
  const std::size_t slot = static_cast<std::size_t>(second % kSecondSlots);
  SecondCell& cell = s.seconds[slot];
  cell.writers.fetch_add(1, std::memory_order_seq_cst);
  if (slotSecond_[slot].load(std::memory_order_seq_cst) == second) {
    (cell.*counter).fetch_add(1, std::memory_order_relaxed);
  } else {
    s.unplaced.fetch_add(1, std::memory_order_relaxed);
  }
  cell.writers.fetch_sub(1, std::memory_order_release);
}

void RunStatistics::closeSeconds(std::int64_t nowRunMicros, int activeUsers) {
  std::lock_guard lock(ownerMutex_);
  // Second s ends at (s + 1) seconds and closes once the grace after that has passed too.
  if (nowRunMicros >= kMicrosPerSecond + kGraceMicros) {
    closeThrough((nowRunMicros - kMicrosPerSecond - kGraceMicros) / kMicrosPerSecond, activeUsers);
  }
  // Noted after the closing, so that its slot never takes that of a second still to close.
  noteUsers(nowRunMicros, activeUsers);
}

void RunStatistics::closeAll(std::int64_t nowRunMicros, int activeUsers) {
  std::lock_guard lock(ownerMutex_);
  closeThrough(std::max<std::int64_t>(0, nowRunMicros) / kMicrosPerSecond, activeUsers);
}

void RunStatistics::noteUsers(std::int64_t nowRunMicros, int activeUsers) {
  // The last count seen within a second is that second's: a second is closed only after its
  // grace, when the users may already be others.
  const std::int64_t second = std::max<std::int64_t>(0, nowRunMicros) / kMicrosPerSecond;
  UsersSeen& seen = usersSeen_[static_cast<std::size_t>(second) % usersSeen_.size()];
  seen.second = second;
  seen.users = activeUsers;
}

void RunStatistics::closeThrough(std::int64_t lastSecond, int activeUsers) {
  while (nextSecond_ <= lastSecond) closeSecond(nextSecond_++, activeUsers);
}

void FillPercentiles(SecondSample& sample, const LatencyHistogram& latency,
                     const LatencyHistogram& intended) {
  sample.p50 = latency.percentile(50);
  sample.p95 = latency.percentile(95);
  sample.p99 = latency.percentile(99);
  if (intended.count() > 0) {
    sample.intendedP50 = intended.percentile(50);
    sample.intendedP95 = intended.percentile(95);
    sample.intendedP99 = intended.percentile(99);
  }
}

void SortCodeGroups(std::vector<GroupStatistics>& byCode) {
  std::sort(byCode.begin(), byCode.end(), [](const GroupStatistics& a, const GroupStatistics& b) {
    const bool aOther = a.name == RunStatistics::kOtherCode;
    const bool bOther = b.name == RunStatistics::kOtherCode;
    return aOther != bOther ? bOther : a.name < b.name;
  });
}

void RunStatistics::closeSecond(std::int64_t second, int activeUsers) {
  const std::size_t slot = static_cast<std::size_t>(second % kSecondSlots);
  slotSecond_[slot].store(kClosing, std::memory_order_seq_cst);
  LatencyHistogram latency, intended;
  std::uint64_t errors = 0, dropped = 0;
  for (const auto& shard : shards_) {
    SecondCell& cell = shard->seconds[slot];
    while (cell.writers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    const std::uint64_t before = latency.count();
    cell.latency.addTo(latency);
    errors += cell.errors.exchange(0, std::memory_order_relaxed);
    dropped += cell.dropped.exchange(0, std::memory_order_relaxed);
    if (latency.count() != before) cell.latency.reset();
    if (ConcurrentHistogram* h = cell.intended.load(std::memory_order_acquire)) {
      const std::uint64_t had = intended.count();
      h->addTo(intended);
      if (intended.count() != had) h->reset();
    }
  }
  slotSecond_[slot].store(second + kSecondSlots, std::memory_order_seq_cst);

  SecondSample sample;
  sample.second = second;
  sample.requests = latency.count();
  sample.errors = errors;
  const UsersSeen& seen = usersSeen_[static_cast<std::size_t>(second) % usersSeen_.size()];
  sample.activeUsers = seen.second == second ? seen.users : activeUsers;
  sample.dropped = dropped;
  FillPercentiles(sample, latency, intended);
  if (secondListener_) secondListener_(ClosedSecond{sample, latency, intended});
  series_.push_back(sample);
}

StatisticsSnapshot RunStatistics::snapshot() const {
  const std::size_t typeCells = types_.size() + 1;  // the last one for unknown types
  struct Counts {
    std::uint64_t ok = 0, failed = 0, dropped = 0;
    std::array<std::uint64_t, kCodeSlots> errors{};  // by code slot
  };
  std::vector<Counts> typeCounts(typeCells), codeCounts(kCodeSlots);
  std::vector<LatencyHistogram> typeLatency(typeCells), typeIntended(typeCells);
  StatisticsSnapshot snap;
  // Counts first (acquire), code names after: every slot counted under has its name by then.
  for (const auto& shard : shards_) {
    for (std::size_t t = 0; t < typeCells; ++t) {
      const TypeCell* made = shard->types[t].load(std::memory_order_acquire);
      if (made == nullptr) continue;
      const TypeCell& cell = *made;
      typeCounts[t].failed += cell.failed.load(std::memory_order_acquire);
      typeCounts[t].ok += cell.ok.load(std::memory_order_acquire);
      typeCounts[t].dropped += cell.dropped.load(std::memory_order_acquire);
      if (const ConcurrentHistogram* h = cell.intended.load(std::memory_order_acquire)) {
        h->addTo(typeIntended[t]);
      }
      for (std::size_t c = 0; c < kCodeSlots; ++c) {
        typeCounts[t].errors[c] += cell.errors[c].load(std::memory_order_acquire);
      }
      cell.latency.addTo(typeLatency[t]);
    }
    for (std::size_t c = 0; c < kCodeSlots; ++c) {
      const CodeCell& cell = shard->codes[c];
      codeCounts[c].failed += cell.failed.load(std::memory_order_acquire);
      codeCounts[c].ok += cell.ok.load(std::memory_order_acquire);
      codeCounts[c].errors[c] += cell.errors.load(std::memory_order_acquire);
    }
    snap.unplaced += shard->unplaced.load(std::memory_order_relaxed);
  }
  std::array<std::string, kCodeSlots> names;
  for (int c = 0; c < kCodeSlots; ++c) names[static_cast<std::size_t>(c)] = codeName(c);

  const auto fill = [&](GroupStatistics& group, const Counts& counts) {
    group.ok = counts.ok;
    group.dropped = counts.dropped;
    for (std::size_t c = 0; c < kCodeSlots; ++c) {
      if (counts.errors[c] == 0) continue;
      group.errors += counts.errors[c];
      group.errorsByCode[names[c]] += counts.errors[c];
    }
    // Read before the errors they are part of, so never more than them.
    group.failed = std::min(counts.failed, group.errors);
    group.answered = group.ok + group.errors - group.failed;
  };

  snap.total.planned = planned_[types_.size()].load(std::memory_order_relaxed);
  snap.byType.resize(types_.size());
  for (std::size_t t = 0; t < typeCells; ++t) {
    GroupStatistics group;
    fill(group, typeCounts[t]);
    group.latency = typeLatency[t];
    group.intended = typeIntended[t];
    snap.total.ok += group.ok;
    snap.total.dropped += group.dropped;
    snap.total.intended.add(group.intended);
    snap.total.errors += group.errors;
    snap.total.failed += group.failed;
    snap.total.answered += group.answered;
    for (const auto& [code, n] : group.errorsByCode) snap.total.errorsByCode[code] += n;
    snap.total.latency.add(group.latency);
    if (t < types_.size()) {
      group.name = types_[t];
      group.planned = planned_[t].load(std::memory_order_relaxed);
      snap.total.planned += group.planned;
      snap.byType[t] = std::move(group);
    } else if (foldedTypes_ > 0) {
      group.name = std::string(kOtherTypes);
      group.planned = planned_[t].load(std::memory_order_relaxed);
      group.foldedTypes = foldedTypes_;
      snap.byType.push_back(std::move(group));
    }
  }

  for (std::size_t c = 0; c < kCodeSlots; ++c) {
    GroupStatistics group;
    fill(group, codeCounts[c]);
    if (group.ok + group.errors == 0) continue;
    group.name = names[c];
    for (const auto& shard : shards_) {
      const ConcurrentHistogram* h = shard->codes[c].latency.load(std::memory_order_acquire);
      if (h != nullptr) h->addTo(group.latency);
    }
    snap.byCode.push_back(std::move(group));
  }
  SortCodeGroups(snap.byCode);

  std::lock_guard lock(ownerMutex_);
  snap.perSecond = series_;
  return snap;
}

std::size_t RunStatistics::memoryBytes() const {
  std::size_t bytes = sizeof(*this) + (types_.size() + 1) * sizeof(std::atomic<std::uint64_t>);
  for (const std::string& type : types_) bytes += type.capacity() + 64;  // name and map node
  bytes += shards_.size() * (sizeof(Shard) + (types_.size() + 1) * sizeof(std::atomic<TypeCell*>));
  bytes += typeCells_.load(std::memory_order_relaxed) * sizeof(TypeCell);
  bytes += codeHistograms_.load(std::memory_order_relaxed) * sizeof(ConcurrentHistogram);
  std::lock_guard lock(ownerMutex_);
  return bytes + series_.capacity() * sizeof(SecondSample);
}

}  // namespace corvane::stats
