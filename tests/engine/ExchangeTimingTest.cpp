// What a virtual user times: the exchange with the server, and nothing the tester does around
// it. A sink that is slow to mark a row sent (a results store whose lock another thread holds)
// must not show in any response time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ScriptedServer.h"
#include "engine/NotificationPump.h"
#include "engine/ResultSink.h"
#include "engine/Run.h"

namespace corvane {
namespace {

using test::ScriptedServer;
using namespace std::chrono_literals;

// Keeps every answered row; marking a row sent takes `stall` each time.
class SlowToMarkSink : public ResultSink {
 public:
  explicit SlowToMarkSink(std::chrono::milliseconds stall) : stall_(stall) {}

  void runStarted() override {}
  std::int64_t addUserRows(int, int iterations, const std::vector<QueuedRequest>& requests,
                           int) override {
    std::lock_guard guard(lock_);
    const std::int64_t first = nextKey_;
    nextKey_ += static_cast<std::int64_t>(iterations) * static_cast<std::int64_t>(requests.size());
    return first;
  }
  void markSent(std::int64_t, int) override {
    std::this_thread::sleep_for(stall_);
    ++marked;
  }
  int recordAnswer(std::int64_t, ResultRow&& row) override {
    std::lock_guard guard(lock_);
    rows_.push_back(std::move(row));
    return static_cast<int>(rows_.size());
  }
  void userEnded(const UserRows&, std::size_t, bool, const std::string&) override {}
  void runEnded(bool) override {}

  std::vector<ResultRow> rows() {
    std::lock_guard guard(lock_);
    return rows_;
  }

  std::atomic<int> marked{0};

 private:
  const std::chrono::milliseconds stall_;
  std::mutex lock_;
  std::int64_t nextKey_ = 0;
  std::vector<ResultRow> rows_;
};

TEST(ExchangeTiming, MarkingARowSentIsNotPartOfItsTime) {
  // The server answers every frame at once, and the tester does not pause: each exchange takes
  // well under a millisecond on loopback, against a stall of 300 ms before each request.
  ScriptedServer server([](int fd) {
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      const bool control = body == "CONNECT|" || body == "DISCONNECT|";
      ScriptedServer::writeAll(fd,
                               control ? "0002OK" : ScriptedServer::responseFrame("ERRCODE|000|"));
    }
  });
  constexpr auto kStall = 300ms;
  constexpr std::int64_t kStallMicros = 300'000;
  SlowToMarkSink sink(kStall);
  NotificationPump pump;
  RunPlan plan;
  plan.settings.host = "127.0.0.1";
  plan.settings.port = server.port();
  plan.requests = std::make_shared<std::vector<QueuedRequest>>(
      std::vector<QueuedRequest>{{true, 1, "RATE|A|"}, {true, 2, "SHIP|B|"}});
  plan.pause = std::chrono::microseconds(0);
  corvane::Run run(plan, sink, pump);
  run.start();
  run.join();

  ASSERT_EQ(run.outcome(), RunOutcome::Completed);
  EXPECT_EQ(sink.marked.load(), 2);  // the stall did happen, before each request
  const std::vector<ResultRow> rows = sink.rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const ResultRow& row : rows) {
    EXPECT_EQ(row.record.status, kStatusAnsweredOk) << row.queueNumber;
    EXPECT_GE(row.record.responseMicros, 0) << row.queueNumber;
    EXPECT_LT(row.record.responseMicros, kStallMicros) << row.queueNumber;
  }
  const auto stats = run.statistics().snapshot();
  EXPECT_EQ(stats.total.answered, 2u);
  EXPECT_LT(stats.total.latency.max(), kStallMicros);
}

}  // namespace
}  // namespace corvane
