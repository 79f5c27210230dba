// Servers that misbehave: answers out of step, answers that never come, connects that never
// finish, length fields that promise more than arrives, and requests too long to frame.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "FullListener.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "TestHost.h"
#include "protocol/WireFrame.h"

namespace corvane {
namespace {

using test::ScriptedServer;
using test::TestHost;
using namespace std::chrono_literals;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostileServer, AnswersOutOfStepEndTheUserOnAProtocolError) {
  // Every request is answered, and then something more arrives in the same write: a second
  // response, or bytes that are no frame at all.
  for (const std::string& extra :
       {ScriptedServer::responseFrame("ERRCODE|000|AGAIN|"), std::string("garbage")}) {
    std::mutex lock;
    std::vector<std::string> frames;
    ScriptedServer server([&](int fd) {
      std::string body;
      while (ScriptedServer::readAnyFrame(fd, body)) {
        {
          std::lock_guard guard(lock);
          frames.push_back(body);
        }
        if (body == "CONNECT|" || body == "DISCONNECT|") {
          ScriptedServer::writeAll(fd, "0002OK");
        } else {
          ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("ERRCODE|000|") + extra);
        }
      }
    });
    TestHost host;
    host.settings.port = server.port();
    host.setQueue({{true, "RATE|A|"}, {true, "RATE|B|"}, {true, "RATE|C|"}});
    RunController& c = host.controller();
    c.OnSend();
    ASSERT_TRUE(host.runUntilFinished());
    const auto rows = host.store().allRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].record.status, kStatusAnsweredOk);
    EXPECT_EQ(rows[1].record.status, kStatusAnsweredError);
    EXPECT_EQ(rows[1].record.errorCode, kOutOfStepCode);
    EXPECT_NE(rows[1].record.response.find("protocol error"), std::string::npos);
    EXPECT_EQ(rows[2].record.status, kStatusQueued);
    EXPECT_EQ(c.state().outOfStep.load(), 1);
    const auto stats = c.run()->statistics().snapshot();
    EXPECT_EQ(stats.total.errorsByCode.at(std::string(kOutOfStepCode)), 1u);
    std::lock_guard guard(lock);
    // The second request was never sent, and the user ended without DISCONNECT.
    EXPECT_EQ(frames, (std::vector<std::string>{"CONNECT|", "RATE|A||"}));
  }
}

TEST(HostileServer, AnExchangeThatOutlastsItsTimeLimitEndsTheUser) {
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  TestHost host;
  host.settings.port = silent.port();
  host.settings.userCount = 2;
  host.settings.exchangeTimeoutMs = 200;
  host.setQueue({{true, "RATE|A|"}, {true, "RATE|B|"}});
  RunController& c = host.controller();
  c.OnSend();
  // No Abort: the run completes by itself once the limit has passed.
  ASSERT_TRUE(host.runUntilFinished());
  EXPECT_FALSE(host.lastRunAborted);
  for (const ResultRow& row : host.store().allRows()) {
    if (row.iteration == 1 && row.queueNumber == 1) {
      EXPECT_EQ(row.record.errorCode, kTimedOutCode);
      EXPECT_EQ(row.record.status, kStatusAnsweredError);
      EXPECT_GE(row.record.responseMicros, 200'000);
      EXPECT_NE(row.record.response.find("200 ms"), std::string::npos) << row.record.response;
    } else {
      EXPECT_EQ(row.record.status, kStatusQueued);
    }
  }
  EXPECT_EQ(c.state().timedOut.load(), 2);
  const auto stats = c.run()->statistics().snapshot();
  EXPECT_EQ(stats.total.errorsByCode.at(std::string(kTimedOutCode)), 2u);
  // No answer came: the time-outs are errors, with no time and no answer among the figures.
  EXPECT_EQ(stats.total.answered, 0u);
  EXPECT_EQ(stats.total.latency.count(), 0u);
}

TEST(HostileServer, AConnectThatOutlastsItsTimeLimitFails) {
  test::FullListener full;
  TestHost host;
  host.settings.port = full.port();
  host.settings.connectTimeoutMs = 200;
  host.setQueue({{true, "RATE|A|"}});
  host.controller().OnSend();
  // Without the limit this connect would wait for minutes.
  ASSERT_TRUE(host.runUntilIdle(10s));
  EXPECT_EQ(host.controller().run()->outcome(), RunOutcome::NotConnected);
  EXPECT_EQ(host.questions, std::vector<std::string>{kNotConnectedText});
  EXPECT_EQ(host.controller().run()->connectError(),
            "cannot reach 127.0.0.1:" + std::to_string(full.port()) + " (Connection timed out)");
}

TEST(HostileServer, ALengthFieldAloneSetsNoMemoryAside) {
  // Each connection is promised a body of 99,999,999 bytes, and three arrive.
  constexpr int kUsers = 20;
  std::atomic<int> promised{0};
  ScriptedServer server([&](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 4, body);
    ScriptedServer::writeAll(fd, "0002OK");
    ScriptedServer::readFrame(fd, 8, body);
    ScriptedServer::writeAll(fd, "99999999abc");
    ++promised;
    ScriptedServer::readExactly(fd, body, 1);  // until the tester hangs up
  });
  const long before = ResidentKiB();
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = kUsers;
  host.setQueue({{true, "RATE|A|"}});
  host.controller().OnSend();
  ASSERT_TRUE(host.runUntil([&] { return promised.load() == kUsers; }));
  // The users have read what arrived and wait for more.
  ASSERT_TRUE(
      host.runUntil([&] { return test::AllWaitingOnPeer(host.controller().userSockets()); }));
  const long grown = ResidentKiB() - before;
  // Taking the length field at its word would commit about 100 MB per user, 2 GB in all.
  EXPECT_LT(grown, 200 * 1024) << grown << " KiB";
  host.controller().OnAbort();
  ASSERT_TRUE(host.runUntilIdle());
}

TEST(HostileServer, ARequestTooLongToFrameIsRefusedBeforeAnythingIsSent) {
  EXPECT_TRUE(FitsRequestFrame(std::string(kMaxRequestBody - 1, 'A')));
  EXPECT_FALSE(FitsRequestFrame(std::string(kMaxRequestBody, 'A')));

  ScriptedServer server([](int) {});
  TestHost host;
  host.settings.port = server.port();
  host.setQueue(
      {{true, "RATE|A|"}, {false, "SKIPPED|"}, {true, std::string(kMaxRequestBody, 'A')}});
  host.controller().OnSend();
  EXPECT_EQ(host.messages, std::vector<std::string>{RequestTooLongText(3, kMaxRequestBody + 1)});
  EXPECT_NE(host.messages.front().find("Request #3 "), std::string::npos);
  EXPECT_EQ(host.controller().run(), nullptr);
  EXPECT_EQ(host.store().size(), 0u);
  EXPECT_EQ(server.acceptedConnections(), 0);
}

TEST(HostileServer, RunningOutOfDescriptorsSaysSo) {
  ScriptedServer server([](int) {});
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = 40;
  host.setQueue({{true, "RATE|A|"}});
  EXPECT_TRUE(OutOfDescriptorsText(ECONNREFUSED).empty());
  // Room for a few sockets only.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  long open = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++open;
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  host.controller().OnSend();
  const bool idle = host.runUntilIdle();
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(idle);
  EXPECT_EQ(host.controller().run()->outcome(), RunOutcome::SocketFailed);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0], kSocketFailedText);
  EXPECT_NE(host.messages[1].find("file descriptors"), std::string::npos);
  EXPECT_NE(host.messages[1].find(std::to_string(open + 8)), std::string::npos);
  // Starting the server would not help, so nobody is asked to.
  EXPECT_TRUE(host.questions.empty());
}

}  // namespace
}  // namespace corvane
