/*
 * Turns run statistics into a flat byte string and back, and adds up the statistics of several
 * runs. Values are laid end to end without tags, so each reading function must take fields in
 * exactly the order its writing counterpart puts them, and a change to one needs the same change
 * to the other. Reading errors collect in the reader's flag, which the outer readers turn into an
 * empty optional. Groups are merged as whole snapshots, while seconds wait in a map until no part
 * can still add to them.
 */
#include "stats/SnapshotCodec.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvane::stats {

namespace {

// More than any run has: a count read past it is a damaged message, not a reason to allocate.
constexpr std::uint64_t kMostItems = 1u << 20;

void WriteGroup(ByteWriter& out, const GroupStatistics& g) {
  out.text(g.name);
  out.u64(g.planned);
  out.u64(g.answered);
  out.u64(g.ok);
  out.u64(g.errors);
  out.u64(g.failed);
  out.u64(g.dropped);
  out.u64(g.foldedTypes);
  out.u64(g.errorsByCode.size());
  for (const auto& [code, count] : g.errorsByCode) {
    out.text(code);
    out.u64(count);
  }
  out.histogram(g.latency);
  out.histogram(g.intended);
}

GroupStatistics ReadGroup(ByteReader& in) {
  GroupStatistics g;
  g.name = in.text();
  g.planned = in.u64();
  g.answered = in.u64();
  g.ok = in.u64();
  g.errors = in.u64();
  g.failed = in.u64();
  g.dropped = in.u64();
  g.foldedTypes = static_cast<std::size_t>(in.u64());
  const std::uint64_t codes = in.u64();
  // Failing the reader also keeps the loop below from running, as it tests the same flag.
  if (codes >= kMostItems) in.fail();
  for (std::uint64_t c = 0; c < codes && in.ok(); ++c) {
    std::string code = in.text();
    g.errorsByCode[code] += in.u64();
  }
  g.latency = in.histogram();
  g.intended = in.histogram();
  return g;
}

void AddGroup(GroupStatistics& into, const GroupStatistics& from) {
  into.planned += from.planned;
  into.answered += from.answered;
  into.ok += from.ok;
  into.errors += from.errors;
  into.failed += from.failed;
  into.dropped += from.dropped;
  // The parts share one queue and so fold the same types; a sum would count them again. Two parts
  // that each folded 44 types give 44, not 88.
  into.foldedTypes = std::max(into.foldedTypes, from.foldedTypes);
  for (const auto& [code, count] : from.errorsByCode) into.errorsByCode[code] += count;
  into.latency.add(from.latency);
  into.intended.add(from.intended);
}

}  // namespace

void ByteWriter::u64(std::uint64_t value) {
  char raw[8];
  // Lowest byte first, whatever the machine's own order: 258 becomes 2, 1 and six zero bytes.
  for (int i = 0; i < 8; ++i) raw[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  bytes_.append(raw, sizeof raw);
}

void ByteWriter::text(std::string_view value) {
  u64(value.size());
  bytes_.append(value);
}

void ByteWriter::histogram(const LatencyHistogram& h) {
  // Only the buckets that hold samples: a run's latencies fill a few dozen of the thousands.
  std::uint64_t used = 0;
  // Counted in a pass of its own because the number has to stand before the pairs of index and
  // count.
  for (int i = 0; i < LatencyHistogram::bucketCount(); ++i) used += h.countAt(i) != 0 ? 1 : 0;
  u64(used);
  for (int i = 0; i < LatencyHistogram::bucketCount(); ++i) {
    if (h.countAt(i) == 0) continue;
    u64(static_cast<std::uint64_t>(i));
    u64(h.countAt(i));
  }
  i64(h.min());
  i64(h.max());
  u64(h.sum());
}

std::uint64_t ByteReader::u64() {
  // A failed read takes no bytes and gives 0, so callers can read a row of fields and test ok()
  // once at the end.
  if (!ok_ || rest_.size() < 8) {
    ok_ = false;
    return 0;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Where char is signed, a byte of 0x80 or more would widen to a negative number and set all
    // the higher bits; the unsigned char step prevents that.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
  }
  rest_.remove_prefix(8);
  return value;
}

std::string ByteReader::text() {
  const std::uint64_t size = u64();
  // The size is compared with the bytes left before anything is allocated, so a damaged length
  // cannot ask for a huge string.
  if (!ok_ || size > rest_.size()) {
    ok_ = false;
    return {};
  }
  std::string value(rest_.substr(0, size));
  rest_.remove_prefix(size);
  return value;
}

LatencyHistogram ByteReader::histogram() {
  std::vector<std::uint64_t> counts(LatencyHistogram::bucketCount(), 0);
  const std::uint64_t used = u64();
  if (used > counts.size()) ok_ = false;
  for (std::uint64_t b = 0; b < used && ok_; ++b) {
    const std::uint64_t index = u64();
    const std::uint64_t count = u64();
    if (index >= counts.size()) {
      ok_ = false;
      break;
    }
    counts[index] = count;
  }
  const std::int64_t min = i64();
  const std::int64_t max = i64();
  const std::uint64_t sum = u64();
  if (!ok_) return {};
  // Counts that were read without error can still be refused here; that fails the reader like a
  // short message does.
  std::optional<LatencyHistogram> h = LatencyHistogram::fromCounts(counts, min, max, sum);
  if (!h) {
    ok_ = false;
    return {};
  }
  return *h;
}

void WriteGroups(ByteWriter& out, const StatisticsSnapshot& s) {
  WriteGroup(out, s.total);
  out.u64(s.byType.size());
  for (const GroupStatistics& g : s.byType) WriteGroup(out, g);
  out.u64(s.byCode.size());
  for (const GroupStatistics& g : s.byCode) WriteGroup(out, g);
  out.u64(s.unplaced);
}

std::optional<StatisticsSnapshot> ReadGroups(ByteReader& in) {
  StatisticsSnapshot s;
  s.total = ReadGroup(in);
  const std::uint64_t types = in.u64();
  for (std::uint64_t t = 0; t < types && t < kMostItems && in.ok(); ++t) {
    s.byType.push_back(ReadGroup(in));
  }
  const std::uint64_t codes = in.u64();
  for (std::uint64_t c = 0; c < codes && c < kMostItems && in.ok(); ++c) {
    s.byCode.push_back(ReadGroup(in));
  }
  s.unplaced = in.u64();
  // Bytes after the unplaced count are left in the reader, so another section may follow in the
  // same message.
  if (!in.ok() || types >= kMostItems || codes >= kMostItems) return std::nullopt;
  return s;
}

// `into` may start out empty: its type list grows to the length of `from` and takes the names from
// there. The per-second series is not touched.
void MergeGroups(StatisticsSnapshot& into, const StatisticsSnapshot& from) {
  AddGroup(into.total, from.total);
  if (into.byType.size() < from.byType.size()) into.byType.resize(from.byType.size());
  for (std::size_t t = 0; t < from.byType.size(); ++t) {
    if (into.byType[t].name.empty()) into.byType[t].name = from.byType[t].name;
    AddGroup(into.byType[t], from.byType[t]);
  }
  for (const GroupStatistics& code : from.byCode) {
    const auto same = std::find_if(into.byCode.begin(), into.byCode.end(),
                                   [&](const GroupStatistics& g) { return g.name == code.name; });
    if (same != into.byCode.end()) {
      AddGroup(*same, code);
    } else {
      into.byCode.push_back(code);
    }
  }
  // New codes were appended at the end, possibly after "other", so the order has to be restored.
  SortCodeGroups(into.byCode);
  into.unplaced += from.unplaced;
}

// Percentiles are not written, since those of single parts cannot be combined; they are worked out
// from the merged histograms in SecondMerger::take().
void WriteSeconds(ByteWriter& out, const std::vector<ClosedSecond>& seconds) {
  out.u64(seconds.size());
  for (const ClosedSecond& c : seconds) {
    const SecondSample& s = c.sample;
    out.i64(s.second);
    out.u64(s.requests);
    out.u64(s.errors);
    out.u64(s.dropped);
    out.i64(s.activeUsers);
    out.histogram(c.latency);
    out.histogram(c.intended);
  }
}

std::optional<std::vector<ClosedSecond>> ReadSeconds(ByteReader& in) {
  std::vector<ClosedSecond> seconds;
  const std::uint64_t count = in.u64();
  if (count >= kMostItems) return std::nullopt;
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    ClosedSecond c;
    c.sample.second = in.i64();
    c.sample.requests = in.u64();
    c.sample.errors = in.u64();
    c.sample.dropped = in.u64();
    c.sample.activeUsers = static_cast<int>(in.i64());
    c.latency = in.histogram();
    c.intended = in.histogram();
    seconds.push_back(std::move(c));
  }
  if (!in.ok()) return std::nullopt;
  return seconds;
}

// At least one entry, because take() dereferences the smallest of them. Starting at 0 means that
// no second is complete yet.
SecondMerger::SecondMerger(int parts)
    : closedUpTo_(static_cast<std::size_t>(std::max(1, parts)), 0) {}

// `part` must lie between 0 and the number of parts less one. Each part has to add its seconds in
// ascending order, as adding second 5 declares that all its seconds before 6 are in.
void SecondMerger::add(int part, const ClosedSecond& c) {
  ClosedSecond& p = pending_[c.sample.second];
  p.sample.requests += c.sample.requests;
  p.sample.errors += c.sample.errors;
  p.sample.dropped += c.sample.dropped;
  p.sample.activeUsers += c.sample.activeUsers;
  p.latency.add(c.latency);
  p.intended.add(c.intended);
  std::int64_t& upTo = closedUpTo_[static_cast<std::size_t>(part)];
  upTo = std::max(upTo, c.sample.second + 1);
}

void SecondMerger::ended(int part) {
  // The largest value takes this part out of the minimum in take(), so it no longer holds the
  // others back; once all parts have ended, everything pending goes out.
  closedUpTo_[static_cast<std::size_t>(part)] = std::numeric_limits<std::int64_t>::max();
}

std::vector<SecondSample> SecondMerger::take() {
  // The slowest part decides: with parts closed up to 6 and 3, seconds 0 to 2 are given out and 3
  // to 5 stay pending.
  const std::int64_t ready = *std::min_element(closedUpTo_.begin(), closedUpTo_.end());
  std::vector<SecondSample> out;
  while (!pending_.empty() && pending_.begin()->first < ready) {
    auto& [second, p] = *pending_.begin();
    // add() uses the second only as the map's key, so the sample gets its number here.
    p.sample.second = second;
    FillPercentiles(p.sample, p.latency, p.intended);
    out.push_back(p.sample);
    pending_.erase(pending_.begin());
  }
  return out;
}

}  // namespace corvane::stats
