// The statistics of a run as bytes, and the merging of several runs' statistics into one: what
// the processes of a distributed run send their first process, which reports them as one run.
// Histograms travel as their buckets with the exact minimum, maximum and sum, so that merged
// percentiles are those of one histogram that had held every sample.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/RunStatistics.h"

namespace corvane::stats {

// Appends to and reads from byte strings; a reader that runs out or meets what it cannot take
// turns false and stays so.
class ByteWriter {
 public:
  void u64(std::uint64_t value);
  void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
  void text(std::string_view value);
  void histogram(const LatencyHistogram& h);
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}
  std::uint64_t u64();
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string text();
  LatencyHistogram histogram();
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// The groups of a snapshot (the whole run, the types, the codes) and its unplaced count; its
// per-second series travels as closed seconds instead.
void WriteGroups(ByteWriter& out, const StatisticsSnapshot& snapshot);
std::optional<StatisticsSnapshot> ReadGroups(ByteReader& in);
// Adds `from` to `into`: counts add up, histograms merge, types go by place (every part of a run
// has the same queue), codes by name.
void MergeGroups(StatisticsSnapshot& into, const StatisticsSnapshot& from);

void WriteSeconds(ByteWriter& out, const std::vector<ClosedSecond>& seconds);
std::optional<std::vector<ClosedSecond>> ReadSeconds(ByteReader& in);

// Joins the seconds of several parts into one series: a second is merged and given out once
// every part has closed it (or has ended), so that only the seconds between the slowest and the
// fastest part are held.
class SecondMerger {
 public:
  explicit SecondMerger(int parts);
  void add(int part, const ClosedSecond& second);
  // The part has closed its last second.
  void ended(int part);
  // The seconds every part has closed, merged, in order; they leave the merger.
  std::vector<SecondSample> take();

 private:
  std::vector<std::int64_t> closedUpTo_;  // per part: every second before this one is in
  // The seconds not given out yet, each the sum of the parts' so far.
  std::map<std::int64_t, ClosedSecond> pending_;
};

}  // namespace corvane::stats
