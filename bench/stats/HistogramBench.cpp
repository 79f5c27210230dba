// Accuracy, recording cost and memory of the latency histograms and the run collector. Prints
// figures; checks nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stats/ConcurrentHistogram.h"
#include "stats/LatencyHistogram.h"
#include "stats/RunStatistics.h"

using corvane::stats::ConcurrentHistogram;
using corvane::stats::LatencyHistogram;
using corvane::stats::RunStatistics;

namespace {

constexpr std::size_t kSamples = 10'000'000;

using Clock = std::chrono::steady_clock;

double NanosPer(Clock::duration d, std::size_t n) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
         static_cast<double>(n);
}

std::vector<std::int64_t> Draw(std::uint64_t seed,
                               const std::function<double(std::mt19937_64&)>& f) {
  std::mt19937_64 rng(seed);
  std::vector<std::int64_t> values(kSamples);
  for (std::int64_t& v : values) v = static_cast<std::int64_t>(std::llround(f(rng)));
  return values;
}

// Records the values from `threads` threads, each its own contiguous share, into one histogram.
Clock::duration RecordConcurrently(ConcurrentHistogram& h, const std::vector<std::int64_t>& values,
                                   int threads) {
  const std::size_t share = values.size() / static_cast<std::size_t>(threads);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&h, &values, share, t] {
      const std::size_t from = share * static_cast<std::size_t>(t);
      for (std::size_t i = from; i < from + share; ++i) h.record(values[i]);
    });
  }
  for (std::thread& w : workers) w.join();
  return Clock::now() - start;
}

// Records every value as an answer, from `threads` threads, over ten seconds of run time that
// pass as the values are used up, while an owner thread closes seconds as a run's control thread
// does.
Clock::duration RecordAnswers(RunStatistics& stats, const std::vector<std::int64_t>& values,
                              int threads) {
  constexpr std::int64_t kRunMicros = 10'000'000;
  const std::size_t share = values.size() / static_cast<std::size_t>(threads);
  std::atomic<std::int64_t> done{0};  // answers recorded by all threads, in steps of 1024
  const auto runMicros = [&] {
    return done.load(std::memory_order_relaxed) * kRunMicros /
           static_cast<std::int64_t>(values.size());
  };
  std::atomic<int> running{threads};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::size_t from = share * static_cast<std::size_t>(t);
      std::int64_t now = 0;
      for (std::size_t i = 0; i < share; ++i) {
        if (i % 1024 == 1023) {
          done.fetch_add(1024, std::memory_order_relaxed);
          now = runMicros();
        }
        const bool ok = i % 50 != 0;
        stats.recordAnswer(t, static_cast<int>(i % 4), values[from + i], ok ? "000" : "E17", ok,
                           now);
      }
      running.fetch_sub(1);
    });
  }
  std::thread owner([&] {
    while (running.load() > 0) {
      stats.closeSeconds(runMicros(), threads);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (std::thread& w : workers) w.join();
  owner.join();
  return Clock::now() - start;
}

void Distribution(const char* name, const std::vector<std::int64_t>& values) {
  std::printf("\n%s, %zu samples\n", name, values.size());

  LatencyHistogram plain;
  auto start = Clock::now();
  for (const std::int64_t v : values) plain.record(v);
  const double plainNs = NanosPer(Clock::now() - start, values.size());

  ConcurrentHistogram single;
  const double singleNs = NanosPer(RecordConcurrently(single, values, 1), values.size());
  ConcurrentHistogram shared;
  const double twoNs = NanosPer(RecordConcurrently(shared, values, 2), values.size());

  std::vector<std::int64_t> sorted = values;
  for (std::int64_t& v : sorted) v = LatencyHistogram::clampValue(v);
  std::sort(sorted.begin(), sorted.end());

  std::printf("  %-8s %14s %14s %12s\n", "", "exact (us)", "reported (us)", "rel. error");
  double worst = 0;
  for (const double p : {50.0, 90.0, 99.0, 99.9}) {
    const std::int64_t exact = sorted[LatencyHistogram::nearestRank(p, sorted.size()) - 1];
    const std::int64_t reported = plain.percentile(p);
    const double error = exact == 0 ? (reported == 0 ? 0.0 : 1.0)
                                    : std::abs(double(reported - exact)) / double(exact);
    worst = std::max(worst, error);
    std::printf("  p%-7g %14lld %14lld %11.4f%%\n", p, static_cast<long long>(exact),
                static_cast<long long>(reported), 100 * error);
  }
  std::printf("  largest relative error of p50/p90/p99/p99.9: %.4f%%\n", 100 * worst);
  std::printf("  min %lld, max %lld, mean %.1f us (exact)\n", static_cast<long long>(plain.min()),
              static_cast<long long>(plain.max()), plain.mean());
  std::printf("  concurrent histogram equals the plain one: single thread %s, 2 threads %s\n",
              single.histogram() == plain ? "yes" : "NO",
              shared.histogram() == plain ? "yes" : "NO");
  std::printf(
      "  recording: LatencyHistogram %.2f ns/sample; ConcurrentHistogram %.2f ns/sample "
      "(1 thread), %.2f ns/sample of wall time (2 threads into one, %.2f ns per "
      "thread's sample)\n",
      plainNs, singleNs, twoNs, 2 * twoNs);
}

}  // namespace

int main() {
  std::printf("LatencyHistogram: %d buckets (128 per power of two), values 0..%lld us\n",
              LatencyHistogram::kBucketCount, static_cast<long long>(LatencyHistogram::kMaxValue));

  // Median about 2 ms, with a long right tail.
  const auto logNormal = Draw(20240611, [](std::mt19937_64& r) {
    return std::lognormal_distribution<>(std::log(2000.0), 1.0)(r);
  });
  Distribution("log-normal (median 2 ms, sigma 1)", logNormal);
  // 500 us and up, shape 1.5: a few answers take seconds.
  const auto pareto = Draw(20240612, [](std::mt19937_64& r) {
    return 500.0 / std::pow(1.0 - std::uniform_real_distribution<>(0, 1)(r), 1 / 1.5);
  });
  Distribution("Pareto (scale 500 us, shape 1.5)", pareto);

  std::printf("\nRunStatistics::recordAnswer (4 types, 2 codes, 16 shards), log-normal times\n");
  for (const int threads : {1, 2}) {
    RunStatistics stats({"RATE", "SHIP", "TRACK", "VOID"});
    const double ns = NanosPer(RecordAnswers(stats, logNormal, threads), logNormal.size());
    stats.closeAll(10'000'000, threads);
    const auto snapshot = stats.snapshot();
    std::printf(
        "  %d thread%s: %.2f ns/answer of wall time (%.2f ns per thread's answer); "
        "%zu seconds closed, %llu answers outside them\n",
        threads, threads == 1 ? "" : "s", ns, threads * ns, snapshot.perSecond.size(),
        static_cast<unsigned long long>(snapshot.unplaced));
  }

  std::printf("\nMemory\n");
  std::printf("  LatencyHistogram:    %zu bytes\n", sizeof(LatencyHistogram));
  std::printf("  ConcurrentHistogram: %zu bytes\n", sizeof(ConcurrentHistogram));
  const std::vector<std::string> types = {"RATE", "SHIP", "TRACK", "VOID", "LABEL", "CLOSE"};
  RunStatistics usual(types), hostile(types);
  for (int shard = 0; shard < usual.shards(); ++shard) {
    for (const char* code : {"000", "E01", "E02", "E17", ""}) {
      usual.recordAnswer(shard, 0, 1000, code, false, 0);
    }
    for (int code = 0; code < 1000; ++code) {
      hostile.recordAnswer(shard, 0, 1000, std::to_string(code), false, 0);
    }
  }
  const RunStatistics fresh(types);
  std::printf("  RunStatistics, 16 shards, 6 types, before any answer: %.2f MiB\n",
              double(fresh.memoryBytes()) / (1 << 20));
  std::printf("  RunStatistics, 16 shards, 6 types, 5 codes in every shard: %.2f MiB\n",
              double(usual.memoryBytes()) / (1 << 20));
  std::printf("  RunStatistics, 16 shards, 6 types, every code slot in every shard: %.2f MiB\n",
              double(hostile.memoryBytes()) / (1 << 20));
  return 0;
}
