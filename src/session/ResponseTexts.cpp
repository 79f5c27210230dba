#include "session/ResponseTexts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "session/ResultStore.h"

namespace corvane {

namespace {
// Texts are copied into blocks of this size; a text bigger than a quarter of one gets a block
// of its own, so little of a block is ever left unused.
constexpr std::size_t kBlockBytes = std::size_t(64) << 10;
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;
constexpr std::size_t kFirstTableSize = 64;
}  // namespace

struct ResponseTexts::Stripe {
  struct Entry {
    const char* data;
    std::uint32_t size;
    std::uint32_t hash;  // bits of the text's hash above the stripe's, to probe and to grow
  };

  mutable std::mutex lock;
  std::vector<Entry> entries;        // by local number
  std::vector<std::uint32_t> table;  // open addressing: local number + 1, 0 for a free place
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free = nullptr;
  std::size_t left = 0;

  std::string_view view(std::uint32_t local) const {
    return {entries[local].data, entries[local].size};
  }

  // The local number of the text, or the free place of the table where it would go.
  std::pair<std::optional<std::uint32_t>, std::size_t> find(std::string_view text,
                                                            std::uint32_t hash) const {
    const std::size_t mask = table.size() - 1;
    for (std::size_t place = hash & mask;; place = (place + 1) & mask) {
      const std::uint32_t slot = table[place];
      if (slot == 0) return {std::nullopt, place};
      const Entry& e = entries[slot - 1];
      if (e.hash == hash && view(slot - 1) == text) return {slot - 1, place};
    }
  }

  const char* copy(std::string_view text) {
    if (text.size() > kOwnBlockBytes) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(blocks.back().get(), text.data(), text.size());
      return blocks.back().get();
    }
    if (left < text.size()) {
      blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
      free = blocks.back().get();
      left = kBlockBytes;
    }
    char* at = free;
    std::memcpy(at, text.data(), text.size());
    free += text.size();
    left -= text.size();
    return at;
  }

  void grow() {
    std::vector<std::uint32_t> bigger(table.empty() ? kFirstTableSize : table.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::uint32_t local = 0; local < entries.size(); ++local) {
      std::size_t place = entries[local].hash & mask;
      while (bigger[place] != 0) place = (place + 1) & mask;
      bigger[place] = local + 1;
    }
    table = std::move(bigger);
  }

  std::uint32_t add(std::string_view text, std::uint32_t hash) {
    const auto local = static_cast<std::uint32_t>(entries.size());
    entries.push_back({copy(text), static_cast<std::uint32_t>(text.size()), hash});
    // The table stays at most half full, so probes stay short.
    if (entries.size() * 2 > table.size()) {
      grow();
    } else {
      table[find(text, hash).second] = local + 1;
    }
    return local;
  }

  void clear() {
    std::vector<Entry>().swap(entries);
    std::vector<std::uint32_t>(kFirstTableSize, 0).swap(table);
    std::vector<std::unique_ptr<char[]>>().swap(blocks);
    free = nullptr;
    left = 0;
  }
};

ResponseTexts::ResponseTexts(std::size_t budgetBytes) : budget_(budgetBytes) {
  for (auto& s : stripes_) {
    s = std::make_unique<Stripe>();
    s->clear();
  }
}

ResponseTexts::~ResponseTexts() = default;

ResponseTexts::Stripe& ResponseTexts::stripe(std::uint32_t id) const {
  return *stripes_[(id - 1) & (kStripes - 1)];
}

bool ResponseTexts::reserve(std::size_t bytes, Cost cost) {
  if (cost == Cost::Free) return true;
  if (cost == Cost::Always) {
    bytesKept_.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  std::size_t kept = bytesKept_.load(std::memory_order_relaxed);
  do {
    const std::size_t budget = budget_.load(std::memory_order_relaxed);
    if (kept > budget || bytes > budget - kept) return false;
  } while (!bytesKept_.compare_exchange_weak(kept, kept + bytes, std::memory_order_relaxed));
  return true;
}

std::optional<std::uint32_t> ResponseTexts::intern(std::string_view text, Cost cost) {
  if (text.empty()) return kEmpty;
  // Ids and sizes are 32-bit; a single response of 4 GiB is not kept.
  if (text.size() > UINT32_MAX) return std::nullopt;
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  const std::size_t index = hash & (kStripes - 1);
  const auto rest = static_cast<std::uint32_t>(hash >> kStripeBits);
  Stripe& s = *stripes_[index];
  std::lock_guard lock(s.lock);
  auto [local, place] = s.find(text, rest);
  if (!local) {
    // Too many texts for a 32-bit id: the rest are not kept.
    if (s.entries.size() >= (std::size_t(UINT32_MAX) >> kStripeBits)) return std::nullopt;
    if (!reserve(text.size(), cost)) return std::nullopt;
    local = s.add(text, rest);
  }
  return 1 + ((*local << kStripeBits) | static_cast<std::uint32_t>(index));
}

std::uint32_t ResponseTexts::notKeptNotice() {
  std::lock_guard lock(noticeLock_);
  const std::size_t budgetNow = budget();
  if (!noticeId_ || noticeBudget_ != budgetNow) {
    noticeId_ = intern(ResponseNotKeptText(budgetNow), Cost::Free).value_or(kEmpty);
    noticeBudget_ = budgetNow;
  }
  return *noticeId_;
}

std::string ResponseTexts::text(std::uint32_t id) const {
  if (id == kEmpty) return {};
  const Stripe& s = stripe(id);
  const std::uint32_t local = (id - 1) >> kStripeBits;
  std::lock_guard lock(s.lock);
  return local < s.entries.size() ? std::string(s.view(local)) : std::string();
}

std::vector<std::uint32_t> ResponseTexts::ranks() const {
  std::vector<std::unique_lock<std::mutex>> locks;
  for (const auto& s : stripes_) locks.emplace_back(s->lock);
  std::size_t most = 0;
  for (const auto& s : stripes_) most = std::max(most, s->entries.size());
  std::vector<std::pair<std::string_view, std::uint32_t>> texts;
  for (std::size_t index = 0; index < kStripes; ++index) {
    const Stripe& s = *stripes_[index];
    for (std::uint32_t local = 0; local < s.entries.size(); ++local) {
      texts.emplace_back(s.view(local),
                         1 + ((local << kStripeBits) | static_cast<std::uint32_t>(index)));
    }
  }
  std::sort(texts.begin(), texts.end());
  std::vector<std::uint32_t> rank(1 + most * kStripes, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rank[texts[i].second] = static_cast<std::uint32_t>(i + 1);
  }
  return rank;
}

void ResponseTexts::clear() {
  std::lock_guard noticeLock(noticeLock_);
  std::vector<std::unique_lock<std::mutex>> locks;
  for (const auto& s : stripes_) locks.emplace_back(s->lock);
  for (const auto& s : stripes_) s->clear();
  bytesKept_.store(0, std::memory_order_relaxed);
  noticeId_.reset();
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace corvane
