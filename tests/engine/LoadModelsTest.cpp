// Runs that time or an arrival rate ends: a duration ends on time with every row accounted for,
// an open-model run drops (and counts) what its pool of connections cannot take, the latency
// from the intended start holds a server's stall, think time and pacing space a user's
// requests, and data rows fill the requests' placeholders until they run out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DemoServer.h"
#include "ScriptedServer.h"
#include "TestHost.h"
#include "engine/LoadProfile.h"
#include "stats/RunStatistics.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::ScriptedServer;
using test::TestHost;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

std::int64_t MillisSince(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// Every row of the run was answered: none left queued, in flight or unanswered.
void ExpectEveryRowAnswered(TestHost& host) {
  const std::vector<ResultRow> rows = host.store().allRows();
  const corvane::Run& run = *host.controller().run();
  EXPECT_EQ(static_cast<long>(rows.size()), run.rowsCreated());
  int unanswered = 0;
  for (const ResultRow& row : rows) unanswered += row.record.answered() ? 0 : 1;
  EXPECT_EQ(unanswered, 0) << "rows without an answer";
  const stats::StatisticsSnapshot s = run.statistics().snapshot();
  EXPECT_EQ(s.total.planned, rows.size());
  EXPECT_EQ(s.total.answered, rows.size());
}

TEST(LoadModels, ADurationEndsOnTimeWithEveryRowAccountedFor) {
  DemoServer server({"--delay-ms", "5"});
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 4;
  host.settings.iterations = 1;  // no cap: the time alone ends the run
  host.setQueue({{true, "RATE|CARRIER|ACME|"}, {true, "SHIP|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.durationMs = 1500;
  const auto began = Clock::now();
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished(30s));
  const std::int64_t took = MillisSince(began);
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessCompletedText});
  EXPECT_GE(took, 1500);
  // The exchange in flight at the end takes a few milliseconds: nothing like another
  // duration.
  EXPECT_LT(took, 1500 + 3000);
  ExpectEveryRowAnswered(host);

  // Each user went on past its one iteration, its rows in queue order iteration by iteration.
  std::map<int, std::vector<std::pair<int, int>>> byUser;
  for (const ResultRow& row : host.store().allRows()) {
    byUser[row.user].emplace_back(row.iteration, row.queueNumber);
  }
  ASSERT_EQ(byUser.size(), 4u);
  for (auto& [user, rows] : byUser) {
    std::sort(rows.begin(), rows.end());
    EXPECT_GT(rows.size(), 4u) << "user " << user;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i], std::make_pair(static_cast<int>(i / 2) + 1, static_cast<int>(i % 2) + 1))
          << "user " << user << " row " << i;
    }
  }
}

TEST(LoadModels, IterationsCapARunWithADuration) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 3;
  host.settings.iterations = 2;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.durationMs = 60'000;
  c.load.iterationsCap = true;
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished(30s));
  EXPECT_EQ(host.store().allRows().size(), 6u);
  ExpectEveryRowAnswered(host);
}

TEST(LoadModels, AnArrivalThatFindsNoFreeUserIsDroppedAndCounted) {
  // One connection, and a server that takes 40 ms an answer: it can carry about 20 requests a
  // second of the 200 the schedule starts.
  DemoServer server({"--delay-ms", "40"});
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 1;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}, {true, "VOID|TRACKING|1|"}});
  RunController& c = host.controller();
  c.load.rate = 200;
  c.load.durationMs = 1000;
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished(30s));
  const corvane::Run& run = *c.run();
  const stats::StatisticsSnapshot s = run.statistics().snapshot();
  // Every arrival of the schedule was either sent or dropped, none lost in between.
  EXPECT_EQ(run.rowsCreated() + static_cast<long>(s.total.dropped), 200);
  EXPECT_GT(s.total.dropped, 100u);
  EXPECT_EQ(run.state().dropped.load(), s.total.dropped);
  EXPECT_EQ(s.byType.at(0).dropped + s.byType.at(1).dropped, s.total.dropped);
  std::uint64_t droppedBySecond = 0;
  for (const stats::SecondSample& second : s.perSecond) droppedBySecond += second.dropped;
  EXPECT_EQ(droppedBySecond + s.unplaced, s.total.dropped);
  ExpectEveryRowAnswered(host);
  // The requests went out in queue order, one pass after another.
  for (const ResultRow& row : host.store().allRows()) {
    EXPECT_GE(row.iteration, 1);
    EXPECT_TRUE(row.queueNumber == 1 || row.queueNumber == 2);
  }
}

TEST(LoadModels, ABigEnoughPoolSendsEveryArrivalOnSchedule) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 20;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.stages = {{500, 0, 200}, {500, 200, 200}};  // 50 arrivals rising, then 100 steady
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished(30s));
  const stats::StatisticsSnapshot s = c.run()->statistics().snapshot();
  EXPECT_EQ(s.total.dropped, 0u);
  EXPECT_EQ(c.run()->rowsCreated(), 150);
  ExpectEveryRowAnswered(host);
  EXPECT_EQ(s.total.intended.count(), 150u);
  // From the intended start is never less than from the send.
  EXPECT_GE(s.total.intended.max(), s.total.latency.max());
}

TEST(LoadModels, TheLatencyFromTheIntendedStartHoldsAServersStall) {
  // The server stops answering for 400 ms after every 60th request.
  DemoServer server({"--stall-every", "60", "--stall-ms", "400"});
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 100;
  host.setQueue({{true, "LABL|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.rate = 100;
  c.load.durationMs = 2000;
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished(30s));
  const stats::StatisticsSnapshot s = c.run()->statistics().snapshot();
  EXPECT_EQ(s.total.dropped, 0u) << "the pool is large enough for every arrival";
  ASSERT_EQ(s.total.intended.count(), 200u);
  // The request that began the stall waited all of it, counted from when it was meant to
  // start; requests between the stalls did not.
  EXPECT_GE(s.total.intended.max(), 380'000);
  EXPECT_LT(s.total.intended.percentile(25), 200'000);
}

TEST(LoadModels, ThinkTimeAndPacingSpaceAUsersRequests) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  struct Case {
    int thinkMs, pacingMs, iterations, requests;
    std::int64_t atLeastMs;
  };
  // Think time comes between any two requests of a user; pacing makes each iteration but the
  // last last at least its time.
  for (const Case& k : {Case{100, 0, 2, 2, 300}, Case{0, 250, 3, 1, 500}}) {
    TestHost host;
    host.settings.port = server.port();
    host.settings.userCount = 1;
    host.settings.iterations = k.iterations;
    std::vector<std::pair<bool, std::string>> queue;
    for (int r = 0; r < k.requests; ++r) queue.emplace_back(true, "RATE|N|" + std::to_string(r));
    host.setQueue(queue);
    RunController& c = host.controller();
    c.load.thinkMinMs = c.load.thinkMaxMs = k.thinkMs;
    c.load.pacingMs = k.pacingMs;
    const auto began = Clock::now();
    c.OnSend();
    ASSERT_TRUE(host.runUntilFinished(30s));
    EXPECT_GE(MillisSince(began), k.atLeastMs) << "think " << k.thinkMs << " pacing " << k.pacingMs;
    EXPECT_EQ(host.store().allRows().size(), static_cast<std::size_t>(k.iterations * k.requests));
    ExpectEveryRowAnswered(host);
  }
}

TEST(LoadModels, AbortEndsAnOpenModelRunAtOnce) {
  DemoServer server;
  ASSERT_TRUE(server.running());
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 10;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.rate = 50;
  c.load.durationMs = 600'000;
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] { return c.run()->rowsCreated() >= 5; }));
  EXPECT_GT(c.run()->timeLeftMicros(), 500'000'000);
  const auto aborted = Clock::now();
  c.OnAbort();
  ASSERT_TRUE(host.runUntilFinished(10s));
  EXPECT_LT(MillisSince(aborted), 2000);
  EXPECT_EQ(c.run()->outcome(), RunOutcome::Aborted);
}

TEST(LoadModels, AnOpenModelThatCannotRunIsRefusedBeforeItConnects) {
  TestHost host;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.load.rate = 10;
  c.load.durationMs = 1000;
  c.rampup.rampupEnabled = true;
  c.OnSend();
  EXPECT_EQ(c.run(), nullptr);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("rampup"), std::string::npos) << host.messages[0];
}

}  // namespace
}  // namespace corvane
