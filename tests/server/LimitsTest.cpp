// The limits that keep peers from exhausting Brennix, each tried with the attack it is there
// for: a length field promising a huge body, peers that send and never read, many peers that
// together hold more than the server allows, idle peers, and a process out of descriptors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BrennixProcess.h"
#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

using namespace std::chrono_literals;
using corvane::BuildRequestFrame;
using corvane::kFrameLengthDigits;

std::string LengthField(std::size_t length) {
  char field[16];
  std::snprintf(field, sizeof field, "%08zu", length);
  return field;
}

// Request frames "SHIP|CARRIER|C<i>|" for i from 0; SHIP answers carry the label, some eighty
// times the size of the request.
std::string ShipFrames(int count, std::vector<std::size_t>* ends = nullptr) {
  std::string frames;
  for (int i = 0; i < count; ++i) {
    frames += BuildRequestFrame("SHIP|CARRIER|C" + std::to_string(i) + "|");
    if (ends) ends->push_back(frames.size());
  }
  return frames;
}

class LimitsTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--port", "0", "--no-control"});
    server_ = std::make_unique<BrennixProcess>(extra, runtime_.path());
    ASSERT_TRUE(server_->started()) << server_->firstLine() << server_->Stderr();
  }
  std::uint16_t port() const { return server_->port(); }

  TempDir runtime_;
  std::unique_ptr<BrennixProcess> server_;
};

TEST_F(LimitsTest, LengthFieldPromisingMoreThanTheLimitClosesTheConnectionAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::size_t limit;
  };
  for (const Case& c : std::vector<Case>{{"--max-request 64K", {"--max-request", "64K"}, 64 << 10},
                                         {"the default, 16 MiB", {}, 16 << 20}}) {
    SCOPED_TRACE(c.what);
    Start(c.options);
    // A body of exactly the limit is still a request.
    std::string body = "RATE|CARRIER|EDGE|PAD|";
    body.append(c.limit - body.size() - 1, 'x');
    body += '|';
    TestClient edge(port());
    ASSERT_TRUE(edge.Send(LengthField(body.size()) + body));
    const auto answered = edge.ReadFrame(kFrameLengthDigits);
    ASSERT_TRUE(answered);
    EXPECT_EQ(ElementValue(*answered, "CARRIER"), "EDGE");

    // One byte more, or all that eight digits can say: the connection goes as soon as the
    // length field is complete, without waiting for (and buffering) any of the body.
    for (const std::size_t promised : {c.limit + 1, corvane::kMaxRequestBody}) {
      TestClient greedy(port());
      ASSERT_TRUE(greedy.Send(LengthField(promised) + "RATE|"));
      EXPECT_TRUE(greedy.WaitClosed()) << promised;
    }
    EXPECT_TRUE(edge.Request("RATE|CARRIER|STILL|"));
  }
}

TEST_F(LimitsTest, PeersThatNeverReadAreNotReadFromOnceTheirOutputIsFull) {
  Start({"--max-output", "256K", "--quiet"});
  constexpr int kPeers = 6;
  constexpr int kRequests = 10000;
  std::vector<std::size_t> ends;
  const std::string frames = ShipFrames(kRequests, &ends);
  TestClient bystander(port());
  ASSERT_TRUE(bystander.Request("RATE|"));
  const std::size_t before = PeakResidentKiB(server_->pid());

  std::vector<TestClient> peers;
  std::vector<std::size_t> sent(kPeers, 0);
  for (int p = 0; p < kPeers; ++p) peers.emplace_back(port());
  // Every bystander round trip is at least one more turn of the server's loop, in which it
  // would read each peer again if it still read them.
  for (int round = 0; round < 64; ++round) {
    for (int p = 0; p < kPeers; ++p)
      sent[p] += peers[p].SendSome(std::string_view(frames).substr(sent[p]));
    ASSERT_TRUE(bystander.Request("RATE|CARRIER|BY|"));
  }
  const std::size_t grownKiB = PeakResidentKiB(server_->pid()) - before;
  RecordProperty("peak_growth_kib", std::to_string(grownKiB));
  EXPECT_LT(grownKiB, 16u * 1024) << "peak memory grew by " << grownKiB << " KiB";

  // Once a peer takes its responses it is read again: every request it sent is answered.
  for (int p = 0; p < kPeers; ++p) {
    SCOPED_TRACE(p);
    const auto complete = std::upper_bound(ends.begin(), ends.end(), sent[p]) - ends.begin();
    ASSERT_GT(complete, 0);
    for (int i = 0; i < complete; ++i) {
      const auto response = peers[p].ReadFrame(kFrameLengthDigits);
      ASSERT_TRUE(response) << i;
      ASSERT_EQ(ElementValue(*response, "CARRIER"), "C" + std::to_string(i));
    }
  }
}

TEST_F(LimitsTest, ConnectionsTogetherStayWithinTheMemoryBound) {
  constexpr std::size_t kBound = 4 << 20;
  constexpr int kPeers = 16;
  constexpr std::size_t kEach = 1 << 20;
  Start({"--max-memory", "4M"});
  // Each peer promises a request of 16,000,000 bytes (within the limit for one request) and
  // sends the first mebibyte of it.
  std::string piece = LengthField(16'000'000) + "RATE|CARRIER|BIG|PAD|";
  piece.resize(kEach, 'x');
  TestClient bystander(port());
  ASSERT_TRUE(bystander.Request("RATE|"));
  const std::size_t before = PeakResidentKiB(server_->pid());

  std::vector<TestClient> peers;
  std::vector<std::size_t> sent(kPeers, 0);
  for (int p = 0; p < kPeers; ++p) peers.emplace_back(port());
  auto done = [&](int p) { return sent[p] == piece.size() || peers[p].Readable(); };
  for (int round = 0; round < 10000; ++round) {
    bool all = true;
    for (int p = 0; p < kPeers; ++p) {
      if (!done(p)) sent[p] += peers[p].SendSome(std::string_view(piece).substr(sent[p]));
      all = all && done(p);
    }
    if (all) break;
    ASSERT_TRUE(bystander.Request("RATE|CARRIER|BY|"));
  }
  // Wait until the server has read everything each peer sent, or has closed it.
  for (int p = 0; p < kPeers; ++p) {
    const std::uint16_t peerPort = peers[p].localPort();
    EXPECT_TRUE(WaitFor([&] {
      const auto unread = UnreadByServer(port(), peerPort);
      return peers[p].Readable() || (unread && *unread == 0);
    })) << p;
  }

  int closed = 0;
  for (int p = 0; p < kPeers; ++p) closed += peers[p].Readable();
  // At most as many mebibyte frames as fit the bound are still held.
  EXPECT_GE(closed, kPeers - static_cast<int>(kBound / kEach)) << server_->Stderr();
  const std::size_t grownKiB = PeakResidentKiB(server_->pid()) - before;
  RecordProperty("peak_growth_kib", std::to_string(grownKiB));
  EXPECT_LT(grownKiB, (kBound + (8 << 20)) / 1024) << "peak memory grew by " << grownKiB << " KiB";
  EXPECT_NE(server_->Stderr().find("more than the 4194304 allowed"), std::string::npos);
  // A small request is still answered.
  EXPECT_TRUE(bystander.Request("RATE|CARRIER|STILL|"));
}

TEST_F(LimitsTest, IdleConnectionsAreClosedOnlyWithTheOption) {
  constexpr auto kIdle = 300ms;
  constexpr auto kDelay = 1000ms;
  const auto start = std::chrono::steady_clock::now();
  Start({"--idle-timeout-ms", std::to_string(kIdle.count()), "--delay-ms",
         std::to_string(kDelay.count()), "--quiet"});
  BrennixProcess unlimited({"--port", "0", "--no-control", "--quiet"}, runtime_.path());
  ASSERT_TRUE(unlimited.started());
  TestClient silent(port());
  TestClient unfinished(port());
  TestClient waiting(port());
  TestClient untimed(unlimited.port());
  ASSERT_TRUE(unfinished.Send("00000100RATE|"));
  ASSERT_TRUE(waiting.Send(BuildRequestFrame("RATE|CARRIER|HELD|")));

  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kIdle);
  EXPECT_TRUE(unfinished.WaitClosed());
  // A peer waiting for a held response is waiting for the server, not idle.
  const auto response = waiting.ReadFrame(kFrameLengthDigits);
  ASSERT_TRUE(response);
  EXPECT_EQ(ElementValue(*response, "CARRIER"), "HELD");
  EXPECT_TRUE(waiting.WaitClosed());
  // Without the option a connection idle all this while is still open and served.
  EXPECT_FALSE(untimed.Readable());
  EXPECT_TRUE(untimed.Request("RATE|"));
}

TEST(DescriptorLimitTest, RunningOutOfDescriptorsIsReportedOncePerEpisode) {
  TempDir runtime;
  ChildSetup setup;
  setup.descriptorLimit = 24;
  BrennixProcess server({"--port", "0", "--no-control"}, runtime.path(), setup);
  ASSERT_TRUE(server.started()) << server.firstLine();
  constexpr int kClients = 40;  // well past the connections 24 descriptors allow
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
    ASSERT_TRUE(
        clients.back()->Send(BuildRequestFrame("RATE|CARRIER|C" + std::to_string(i) + "|")));
  }
  ASSERT_TRUE(WaitFor([&] { return server.StderrLinesWith("pausing") > 0; })) << server.Stderr();
  // However long the shortage lasts, it is one episode. The server sleeps between its tries to
  // accept again (and nothing else wakes it meanwhile): after eight of them, a server that
  // reported every retry would have reported it several times.
  const long asleep = TimesAsleep(server.pid());
  ASSERT_GE(asleep, 0);
  ASSERT_TRUE(WaitFor([&] { return TimesAsleep(server.pid()) >= asleep + 8; }));
  EXPECT_EQ(server.StderrLinesWith("pausing"), 1) << server.Stderr();

  // Most clients leave, so that the rest fit; the server accepts and answers every one of them.
  constexpr int kStaying = 10;
  for (int i = 0; i < kClients - kStaying; ++i) clients[i].reset();
  for (int i = kClients - kStaying; i < kClients; ++i) {
    const auto response = clients[i]->ReadFrame(kFrameLengthDigits);
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(ElementValue(*response, "CARRIER"), "C" + std::to_string(i));
  }
  EXPECT_EQ(server.StderrLinesWith("pausing"), 1) << server.Stderr();
  EXPECT_EQ(server.StderrLinesWith("accepting connections again"), 1) << server.Stderr();
}

}  // namespace
}  // namespace brennix::test
