// The figures of one run, gathered while it goes on: recorded by many virtual-user threads
// without locks, read and turned into a per-second series by the run's owner.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "stats/ConcurrentHistogram.h"
#include "stats/LatencyHistogram.h"

namespace corvane::stats {

// The whole run, one request type, or one error code.
struct GroupStatistics {
  std::string name;           // "" for the whole run; the request type; or the error code
  std::uint64_t planned = 0;  // rows planned (whole run and per type; 0 for codes)
  // answered: the server answered. errors: requests that ended with an error code, the server's
  // (answered but not ok) or the tester's own (`failed`: no answer in time, an answer out of
  // step), so answered = ok + errors - failed.
  std::uint64_t answered = 0, ok = 0, errors = 0, failed = 0;
  // The requests that ended with an error, by error code ("" for a response without one). Its
  // counts add up to `errors`.
  std::map<std::string, std::uint64_t> errorsByCode;
  LatencyHistogram latency;  // the server's times of the answered exchanges
  // Open model only: requests the schedule could give no free user, so never sent; and the
  // latency of the answered ones from their intended start (the schedule's time for them)
  // to their response, which holds every wait of theirs before they were sent.
  std::uint64_t dropped = 0;
  LatencyHistogram intended;
  // The "other types" group only: how many request types were folded into it.
  std::size_t foldedTypes = 0;
};

// One closed second of the run.
struct SecondSample {
  std::int64_t second = 0;  // since the run's start
  // Exchanges answered in that second; requests that ended with an error in it (answered with an
  // error code, or the tester's own error).
  std::uint64_t requests = 0, errors = 0;
  int activeUsers = 0;                     // sampled when the second was closed
  std::int64_t p50 = 0, p95 = 0, p99 = 0;  // response times of that second, in microseconds
  // Open model: requests dropped in that second, and the latencies from the intended start
  // of the answers in it (0 when it had none).
  std::uint64_t dropped = 0;
  std::int64_t intendedP50 = 0, intendedP95 = 0, intendedP99 = 0;
};

struct StatisticsSnapshot {
  GroupStatistics total;
  // In the order of the constructor's types; when the run had more than kMaxTypes types, the
  // last group is kOtherTypes, holding every type after the first kMaxTypes.
  std::vector<GroupStatistics> byType;
  std::vector<GroupStatistics> byCode;  // every code answered with, sorted by code; "other" last
  std::vector<SecondSample> perSecond;  // closed seconds, in order
  // Answers counted in the totals but in no second of the series: their second had already been
  // closed when they were recorded, or lay too far beyond the last closed second.
  std::uint64_t unplaced = 0;
};

// A second as it is closed, with the histograms its percentiles come from, so that the seconds
// of several runs (the processes of one distributed run) can be merged exactly.
struct ClosedSecond {
  SecondSample sample;
  LatencyHistogram latency;
  LatencyHistogram intended;
};

// Sets the percentiles of `sample` from the histograms of its second (the intended ones stay 0
// when `intended` is empty).
void FillPercentiles(SecondSample& sample, const LatencyHistogram& latency,
                     const LatencyHistogram& intended);
// Puts error-code groups in the order a snapshot gives them: by code, "other" last.
void SortCodeGroups(std::vector<GroupStatistics>& byCode);

// Recording (recordAnswer, addPlanned) is lock-free and may come from any number of threads.
// Recording threads spread over shards, each with counters and histograms of its own, so they
// rarely touch the same cache lines; snapshot() merges the shards.
//
// Error codes are not known in advance and come from the server, which may send anything. Up to
// kMaxCodes distinct codes are kept apart; codes seen after that, and codes longer than three
// bytes, are folded into one group named "other" (a name no real code can have). Each shard
// makes a code's latency histogram when it first records that code, so memory stays bounded by
// shards * (kMaxCodes + 1) histograms however hostile the server is.
//
// The per-second series keeps only kSecondSlots seconds open at a time, each with one histogram
// per shard; closing a second turns it into a SecondSample and frees its slot for a later second.
// The run's totals are kept apart from these slots, so an answer whose second is no longer open
// still counts in every total (and in `unplaced`).
//
// Request types come from the queue, which may hold any number of them. The first kMaxTypes
// types have statistics of their own; the rest share one group, kOtherTypes. A type's cells are
// made in a shard when that shard first records it. "000", success, always has a code slot of
// its own besides the kMaxCodes, however many other codes came first.
class RunStatistics {
 public:
  static constexpr int kMaxCodes = 64;
  static constexpr std::size_t kMaxTypes = 256;
  static constexpr std::string_view kOtherTypes = "(other types)";
  static constexpr int kSecondSlots = 4;
  static constexpr std::int64_t kMicrosPerSecond = 1'000'000;
  // How long after its end a second stays open for answers that are late to be recorded.
  static constexpr std::int64_t kGraceMicros = 1'000'000;
  static constexpr std::string_view kOtherCode = "other";

  // Request types are the message's text up to its first '|' (e.g. "RATE", "SHIP"), known when
  // the run is planned. A type listed twice is found at its first place. Types after the first
  // kMaxTypes distinct ones are folded into kOtherTypes; `moreTypes` adds to their number types
  // the caller folded itself without listing them.
  explicit RunStatistics(std::vector<std::string> requestTypes, int shards = 16,
                         std::size_t moreTypes = 0);
  ~RunStatistics();
  RunStatistics(const RunStatistics&) = delete;
  RunStatistics& operator=(const RunStatistics&) = delete;

  // The types with statistics of their own.
  const std::vector<std::string>& requestTypes() const { return types_; }
  // Types folded into kOtherTypes.
  std::size_t foldedTypes() const { return foldedTypes_; }
  int shards() const { return static_cast<int>(shards_.size()); }
  // The index of a type with statistics of its own; -1 for any other type. Answers recorded
  // under an index that is not a type's count in the whole run, and in kOtherTypes when the
  // run's types were folded.
  int typeIndex(std::string_view requestType) const;

  // Rows planned for a type (any thread). An unknown type index counts in the whole run only.
  void addPlanned(int typeIndex, std::uint64_t requests);

  // One answered exchange, from any thread. `shard` is any small int (the user's number); the
  // exchange goes to shard `shard` modulo shards(). An unknown type index counts in the whole run
  // only. `errorCode` is the response's error code (up to three characters, "000" for success,
  // empty for none); `ok` says whether it counts as success; `runMicros` is the time since the
  // run's start, which decides its second (negative times count in second 0). A negative
  // `micros` records an answer that has no response time (a failure found before any exchange):
  // it counts in answered, ok/errors and by code, but in no latency histogram and in no second.
  // `intendedMicros`, when not negative, is the open model's latency from the request's
  // intended start to its response.
  void recordAnswer(int shard, int typeIndex, std::int64_t micros, std::string_view errorCode,
                    bool ok, std::int64_t runMicros, std::int64_t intendedMicros = -1);
  // A request of the open model's schedule that found no free user and was never sent: in no
  // answered or error count, and in the dropped count of its type and of the second holding
  // `runMicros`.
  void recordDropped(int shard, int typeIndex, std::int64_t runMicros);
  // A request that ended with an error of the tester's own (no answer in time, an answer out of
  // step): an error under `errorCode`, not an answer, so in no latency and in no answered
  // count; it counts among the errors of the second holding `runMicros`.
  void recordFailure(int shard, int typeIndex, std::string_view errorCode, std::int64_t runMicros);

  // For the run's owner, about every 100-250 ms: notes `activeUsers` as the users of the second
  // holding `nowRunMicros` (the last count noted within a second is that second's), and closes
  // into the series every second that ended at least kGraceMicros before `nowRunMicros`. A
  // second closed without a count of its own takes `activeUsers`.
  void closeSeconds(std::int64_t nowRunMicros, int activeUsers);
  // At the end of the run: closes every second up to and including the one holding nowRunMicros.
  void closeAll(std::int64_t nowRunMicros, int activeUsers);

  // Called for every second closed, in order, on the thread that closes it (the owner's), before
  // the second joins the series. Set before the run starts.
  void setSecondListener(std::function<void(const ClosedSecond&)> listener) {
    secondListener_ = std::move(listener);
  }

  // Everything merged; safe while others record (answers being recorded at that moment may be
  // missing from some figures).
  StatisticsSnapshot snapshot() const;

  // Bytes held now: the fixed part, the code histograms made so far and the series.
  std::size_t memoryBytes() const;

 private:
  // kMaxCodes slots for the codes as they come, then "other", then "000", which is kept apart
  // so that a server that sent many codes first never folds success into "other".
  static constexpr int kCodeSlots = kMaxCodes + 2;
  static constexpr int kOtherSlot = kMaxCodes;
  static constexpr int kSuccessSlot = kMaxCodes + 1;

  struct TypeCell;
  struct CodeCell;
  struct SecondCell;
  struct Shard;

  int codeSlot(std::string_view errorCode);
  std::string codeName(int slot) const;
  void closeThrough(std::int64_t lastSecond, int activeUsers);
  void closeSecond(std::int64_t second, int activeUsers);
  void noteUsers(std::int64_t nowRunMicros, int activeUsers);

  TypeCell& typeCell(Shard& shard, std::size_t type);
  std::size_t typeSlot(int typeIndex) const;
  // Counts one in `counter` of the second holding `runMicros`, or in the shard's unplaced count
  // when that second is not open.
  void countInSecond(Shard& shard, std::int64_t runMicros,
                     std::atomic<std::uint64_t> SecondCell::*counter);
  ConcurrentHistogram& lazyHistogram(std::atomic<ConcurrentHistogram*>& slot);

  std::vector<std::string> types_;
  std::size_t foldedTypes_ = 0;
  std::map<std::string, int, std::less<>> typeIndexes_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> planned_;  // per type, then unknown types
  std::vector<std::unique_ptr<Shard>> shards_;
  std::array<std::atomic<std::uint32_t>, kMaxCodes> codeKeys_{};  // 0 while a slot is free
  std::atomic<std::size_t> codeHistograms_{0};                    // made so far, for memoryBytes()
  std::atomic<std::size_t> typeCells_{0};                         // likewise
  // The second each slot of the series collects, or kClosing while it is being closed.
  std::array<std::atomic<std::int64_t>, kSecondSlots> slotSecond_{};

  mutable std::mutex ownerMutex_;  // the series and its closing; never taken by recording
  std::int64_t nextSecond_ = 0;    // the first second not closed yet
  // The users last counted in each of the seconds not closed yet (a second is closed at most
  // kGraceMicros plus one second after it ends, so a few slots suffice).
  struct UsersSeen {
    std::int64_t second = -1;
    int users = 0;
  };
  std::array<UsersSeen, 8> usersSeen_{};
  std::vector<SecondSample> series_;
  std::function<void(const ClosedSecond&)> secondListener_;
};

}  // namespace corvane::stats
