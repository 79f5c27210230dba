// How Brennix reads frames off the wire: control frames, requests cut into single bytes or
// pipelined several to a segment, malformed frames, held-back responses and many connections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "BrennixProcess.h"
#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

using corvane::BuildRequestFrame;
using corvane::kConnectFrame;
using corvane::kControlLengthDigits;
using corvane::kDisconnectFrame;

class FramesTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--port", "0", "--quiet"});
    server_ = std::make_unique<BrennixProcess>(extra, runtime_.path());
    ASSERT_TRUE(server_->started()) << server_->firstLine();
  }
  std::uint16_t port() const { return server_->port(); }

  TempDir runtime_;
  std::unique_ptr<BrennixProcess> server_;
};

TEST_F(FramesTest, ControlFramesAreAnsweredAndTheConnectionStaysUsable) {
  Start();
  TestClient client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(kConnectFrame));
  EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
  EXPECT_EQ(corvane::ClassifyResponse(*client.Request("RATE|CARRIER|ACME|")).errorCode, "000");
  ASSERT_TRUE(client.Send(kDisconnectFrame));
  EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
  // A tester may keep its connection after DISCONNECT and go on.
  EXPECT_EQ(corvane::ClassifyResponse(*client.Request("VOID|CARRIER|ACME|")).errorCode, "000");
}

TEST_F(FramesTest, FramesSentByteByByteAndPipelinedAreAnsweredInOrder) {
  Start();
  const std::string frames = std::string(kConnectFrame) + BuildRequestFrame("RATE|CARRIER|A|") +
                             BuildRequestFrame("RATE|CARRIER|B|") +
                             BuildRequestFrame("RATE|CARRIER|C|") + std::string(kDisconnectFrame);
  auto expectAnswers = [](TestClient& client) {
    EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
    for (const char* carrier : {"A", "B", "C"}) {
      const auto response = client.ReadFrame(corvane::kFrameLengthDigits);
      ASSERT_TRUE(response);
      EXPECT_EQ(ElementValue(*response, "CARRIER"), carrier);
    }
    EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
  };

  TestClient split(port());
  for (char byte : frames) ASSERT_TRUE(split.Send(std::string_view(&byte, 1)));
  expectAnswers(split);

  TestClient pipelined(port());
  ASSERT_TRUE(pipelined.Send(frames));
  expectAnswers(pipelined);
}

TEST_F(FramesTest, MalformedFrameClosesOnlyItsOwnConnection) {
  Start();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"letters for a length", "ABCDEFGHIJKL"},
      {"negative length", "-0000005RATE|"},
      {"length over the cap", "99999999RATE|"},
      {"unknown control body", "0008CONNXCT|"},
      {"control length that fits neither body", "0011CONNECT|"},
      {"digits then garbage", "000012X|"},
  };
  TestClient bystander(port());
  ASSERT_TRUE(bystander.Send(kConnectFrame));
  ASSERT_EQ(bystander.ReadFrame(kControlLengthDigits), "OK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient offender(port());
    ASSERT_TRUE(offender.connected());
    // A good request in the same segment is still answered before the connection goes.
    offender.Send(BuildRequestFrame("RATE|CARRIER|X|") + c.bytes);
    const auto answered = offender.ReadFrame(corvane::kFrameLengthDigits);
    ASSERT_TRUE(answered);
    EXPECT_EQ(corvane::ClassifyResponse(*answered).errorCode, "000");
    EXPECT_TRUE(offender.WaitClosed());
    const auto response = bystander.Request("RATE|CARRIER|STILL|");
    ASSERT_TRUE(response);
    EXPECT_EQ(ElementValue(*response, "CARRIER"), "STILL");
  }
}

TEST_F(FramesTest, DelayHoldsResponsesBackWithoutHoldingUpOtherConnections) {
  // A delay far longer than any stall of a busy machine: while it runs, the held response is
  // certainly not due, so whatever arrives meanwhile was not held up by it.
  Start({"--delay-ms", "60000"});
  TestClient waiting(port());
  TestClient other(port());
  ASSERT_TRUE(waiting.Send(BuildRequestFrame("RATE|CARRIER|SLOW|")));
  // Control replies are not delayed: the other connection is answered while the first
  // response is still held back, which a server sleeping through the delay could not do.
  ASSERT_TRUE(other.Send(kConnectFrame));
  EXPECT_EQ(other.ReadFrame(kControlLengthDigits), "OK");
  EXPECT_FALSE(waiting.Readable());
  // The waiting connection's own control frame queues behind its held response.
  ASSERT_TRUE(waiting.Send(kConnectFrame));
  ASSERT_TRUE(other.Send(kDisconnectFrame));
  EXPECT_EQ(other.ReadFrame(kControlLengthDigits), "OK");
  EXPECT_FALSE(waiting.Readable());
}

TEST_F(FramesTest, DelayedResponseComesNoSoonerThanTheDelay) {
  constexpr auto kDelay = std::chrono::milliseconds(400);
  Start({"--delay-ms", std::to_string(kDelay.count())});
  TestClient client(port());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send(BuildRequestFrame("RATE|CARRIER|SLOW|")));
  const auto response = client.ReadFrame(corvane::kFrameLengthDigits);
  ASSERT_TRUE(response);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
  EXPECT_EQ(ElementValue(*response, "CARRIER"), "SLOW");
}

TEST_F(FramesTest, RandomDelaysKeepTheOrderOfOneConnection) {
  Start({"--delay-ms", "0-40", "--seed", "7"});
  TestClient client(port());
  std::string frames(kConnectFrame);
  for (int i = 0; i < 30; ++i)
    frames += BuildRequestFrame("RATE|CARRIER|C" + std::to_string(i) + "|");
  frames += kDisconnectFrame;
  ASSERT_TRUE(client.Send(frames));
  EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
  for (int i = 0; i < 30; ++i) {
    const auto response = client.ReadFrame(corvane::kFrameLengthDigits);
    ASSERT_TRUE(response);
    EXPECT_EQ(ElementValue(*response, "CARRIER"), "C" + std::to_string(i));
  }
  EXPECT_EQ(client.ReadFrame(kControlLengthDigits), "OK");
}

// A tester that sends its requests and half-closes is owed every response, also those still
// held back, and many more than the socket buffers hold, so that some still wait in the server
// when the end of the stream arrives.
TEST_F(FramesTest, HalfClosedConnectionGetsEveryResponseBeforeItCloses) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int requests;
  };
  const std::vector<Case> cases = {
      {"answered at once", {}, 20000},
      {"fixed delay", {"--delay-ms", "50"}, 3000},
      {"random delays", {"--delay-ms", "1-30", "--seed", "5"}, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.options);
    std::string frames;
    for (int i = 0; i < c.requests; ++i)
      frames += BuildRequestFrame("SHIP|CARRIER|C" + std::to_string(i) + "|");
    TestClient client(port());
    ASSERT_TRUE(client.connected());
    const auto received = client.SendAllAndHalfClose(frames);
    ASSERT_TRUE(received) << "the server did not close the connection";
    const std::vector<std::string> responses = SplitFrames(*received);
    EXPECT_EQ(responses.size(), static_cast<std::size_t>(c.requests));
    for (std::size_t i = 0; i < responses.size(); ++i)
      ASSERT_EQ(ElementValue(responses[i], "CARRIER"), "C" + std::to_string(i)) << i;
  }
}

TEST_F(FramesTest, ThousandsOfSimultaneousConnectionsAreAllAnswered) {
  constexpr int kConnections = 3000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_max, static_cast<rlim_t>(kConnections + 100));
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  Start();
  std::vector<TestClient> clients;
  clients.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back(port());
    ASSERT_TRUE(clients.back().connected()) << "connection " << i;
  }
  // Every connection is open at once before any of them is answered.
  for (int i = 0; i < kConnections; ++i)
    ASSERT_TRUE(clients[i].Send(std::string(kConnectFrame) +
                                BuildRequestFrame("RATE|CARRIER|U" + std::to_string(i) + "|")));
  for (int i = 0; i < kConnections; ++i) {
    ASSERT_EQ(clients[i].ReadFrame(kControlLengthDigits), "OK") << "connection " << i;
    const auto response = clients[i].ReadFrame(corvane::kFrameLengthDigits);
    ASSERT_TRUE(response) << "connection " << i;
    ASSERT_EQ(ElementValue(*response, "CARRIER"), "U" + std::to_string(i));
  }
}

}  // namespace
}  // namespace brennix::test
