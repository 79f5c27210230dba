// The response texts of the result store, each distinct text kept once and named by a 32-bit
// id. Texts are kept within a byte budget: an ordinary text is kept only while it fits, an
// error response always is, and a notice (what a row shows when its text was not kept) costs
// nothing. The empty text is id 0 and costs nothing either.
//
// Many virtual users record answers at once, so the table is split into stripes by the text's
// hash, each with its own lock. The hash is worked out before any lock is taken, and a lock is
// held only for one probe of its stripe (and, for a new text, the copy into the stripe's
// blocks), so users whose responses land in different stripes never wait for each other, and
// none waits for the rows' lock of the store.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ResponseTexts {
 public:
  enum class Cost {
    WithinBudget,  // kept only while the kept texts fit within the budget
    Always,        // kept and counted even when that goes past the budget
    Free,          // kept and not counted
  };

  static constexpr std::uint32_t kEmpty = 0;

  explicit ResponseTexts(std::size_t budgetBytes);
  ~ResponseTexts();
  ResponseTexts(const ResponseTexts&) = delete;
  ResponseTexts& operator=(const ResponseTexts&) = delete;

  // The id of `text`, keeping it if it is new and allowed; nothing when it is new and does not
  // fit within the budget.
  std::optional<std::uint32_t> intern(std::string_view text, Cost cost);
  // The id of the notice a row shows for a text that could not be kept under the current
  // budget.
  std::uint32_t notKeptNotice();

  // The text of an id this table gave out since it was last cleared; empty for any other.
  std::string text(std::uint32_t id) const;

  // For each id (the index), the place of its text among all kept texts in byte order; the
  // empty text is 0. Ids are dense, so the result is as long as the largest id plus one.
  std::vector<std::uint32_t> ranks() const;

  // Drops every text. Ids given out before are void afterwards; `generation()` changes so
  // that a caller holding one can tell.
  void clear();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  void setBudget(std::size_t bytes) { budget_.store(bytes, std::memory_order_relaxed); }
  std::size_t budget() const { return budget_.load(std::memory_order_relaxed); }
  std::size_t bytesKept() const { return bytesKept_.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kStripeBits = 4;
  static constexpr std::size_t kStripes = std::size_t(1) << kStripeBits;

  struct Stripe;
  Stripe& stripe(std::uint32_t id) const;
  bool reserve(std::size_t bytes, Cost cost);

  std::array<std::unique_ptr<Stripe>, kStripes> stripes_;
  std::atomic<std::size_t> budget_;
  std::atomic<std::size_t> bytesKept_{0};
  std::atomic<std::uint64_t> generation_{0};

  std::mutex noticeLock_;
  std::size_t noticeBudget_ = 0;
  std::optional<std::uint32_t> noticeId_;
};

}  // namespace corvane
