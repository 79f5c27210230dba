// Stalls of Brennix (--stall-every N --stall-ms M): every Nth carrier request read, on all
// connections together, holds back every response for M ms, while the server goes on reading,
// accepting and answering its control endpoint. Only lower bounds of time are asserted: a busy
// machine can make a response late, never early.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BrennixProcess.h"
#include "protocol/ControlEndpoint.h"
#include "protocol/WireFrame.h"

namespace brennix::test {
namespace {

using namespace std::chrono_literals;
using corvane::BuildRequestFrame;
using corvane::kConnectFrame;
using corvane::kControlLengthDigits;
using corvane::kFrameLengthDigits;
using Clock = std::chrono::steady_clock;

std::string Rate(const std::string& carrier) {
  return BuildRequestFrame("RATE|CARRIER|" + carrier + "|");
}

// The carrier a response names, or a mark that no response came.
std::string CarrierOf(const std::optional<std::string>& response) {
  if (!response) return "<no response>";
  return ElementValue(*response, "CARRIER").value_or("<no CARRIER>");
}

class StallTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra, bool control = false) {
    extra.insert(extra.begin(), {"--port", "0", "--quiet"});
    if (!control) extra.push_back("--no-control");
    server_ = std::make_unique<BrennixProcess>(extra, runtime_.path());
    ASSERT_TRUE(server_->started()) << server_->firstLine() << server_->Stderr();
  }
  std::uint16_t port() const { return server_->port(); }

  TempDir runtime_;
  std::unique_ptr<BrennixProcess> server_;
};

TEST_F(StallTest, EveryFifthRequestHoldsBackItsResponseAndThoseReadDuringTheStall) {
  constexpr auto kStall = 300ms;
  Start({"--stall-every", "5", "--stall-ms", std::to_string(kStall.count())});
  TestClient a(port());
  TestClient b(port());
  ASSERT_TRUE(a.connected() && b.connected());
  // Control frames are not counted (and, before any stall, not held back).
  for (TestClient* client : {&a, &b}) {
    ASSERT_TRUE(client->Send(kConnectFrame));
    ASSERT_EQ(client->ReadFrame(kControlLengthDigits), "OK");
  }
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(CarrierOf(a.Request("RATE|CARRIER|R" + std::to_string(i) + "|")),
              "R" + std::to_string(i));

  // The fifth begins the stall. The requests sent right after it, on the other connection and
  // behind it on its own, are read during the stall (or, should the server read the other
  // connection's first, one of them begins it); either way no answer comes before the stall
  // that began after the fifth was sent has run its course.
  const auto fifthSent = Clock::now();
  ASSERT_TRUE(a.Send(Rate("R5") + Rate("R7")));
  ASSERT_TRUE(b.Send(Rate("R6")));
  const auto fifth = a.ReadFrame(kFrameLengthDigits);
  EXPECT_GE(Clock::now() - fifthSent, kStall);
  EXPECT_EQ(CarrierOf(fifth), "R5");
  const auto sixth = b.ReadFrame(kFrameLengthDigits);
  EXPECT_GE(Clock::now() - fifthSent, kStall);
  EXPECT_EQ(CarrierOf(sixth), "R6");
  EXPECT_EQ(CarrierOf(a.ReadFrame(kFrameLengthDigits)), "R7");  // behind R5, in request order

  // The count goes on over both connections: the tenth request begins the next stall.
  EXPECT_EQ(CarrierOf(a.Request("RATE|CARRIER|R8|")), "R8");
  EXPECT_EQ(CarrierOf(b.Request("RATE|CARRIER|R9|")), "R9");
  const auto tenthSent = Clock::now();
  ASSERT_TRUE(b.Send(Rate("R10")));
  const auto tenth = b.ReadFrame(kFrameLengthDigits);
  EXPECT_GE(Clock::now() - tenthSent, kStall);
  EXPECT_EQ(CarrierOf(tenth), "R10");
}

TEST_F(StallTest, DuringAStallTheServerAcceptsReadsAndAnswersItsControlEndpoint) {
  // A stall far longer than any wait of the test client: requests 1 to 4 are answered only if
  // they began no stall, and whatever the server does meanwhile it does during the stall.
  Start({"--stall-every", "5", "--stall-ms", "60000"}, /*control=*/true);
  TestClient a(port());
  ASSERT_TRUE(a.connected());
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(CarrierOf(a.Request("RATE|CARRIER|R" + std::to_string(i) + "|")),
              "R" + std::to_string(i));
  ASSERT_TRUE(a.Send(Rate("R5")));

  // A connection opened now is accepted and read from, its CONNECT and request included.
  TestClient b(port());
  ASSERT_TRUE(b.connected());
  ASSERT_TRUE(b.Send(std::string(kConnectFrame) + Rate("R6")));
  EXPECT_TRUE(WaitFor([&] { return UnreadByServer(port(), b.localPort()) == 0u; }));
  EXPECT_EQ(corvane::SendControlCommand(runtime_.path() + "/Brennix", 1000, kGenerousWait),
            "READY 127.0.0.1:" + std::to_string(port()));
  // Yet no response has gone out, not even the control reply.
  EXPECT_FALSE(a.Readable());
  EXPECT_FALSE(b.Readable());
}

TEST_F(StallTest, DelayStillAppliesAndADelayEndingInAStallWaitsForItsEnd) {
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds stall;
  };
  for (const Case& c : std::vector<Case>{{"delay longer than the stall", 500ms, 200ms},
                                         {"stall longer than the delay", 100ms, 500ms}}) {
    SCOPED_TRACE(c.what);
    Start({"--delay-ms", std::to_string(c.delay.count()), "--stall-every", "2", "--stall-ms",
           std::to_string(c.stall.count())});
    TestClient client(port());
    ASSERT_TRUE(client.connected());
    // One segment: the server reads both requests at once, so the second begins its stall while
    // the first one's delay still runs; the first waits for the later of its delay and the end
    // of the stall, and the second for its own delay as well.
    const auto sent = Clock::now();
    ASSERT_TRUE(client.Send(Rate("D1") + Rate("D2")));
    for (const char* carrier : {"D1", "D2"}) {
      const auto response = client.ReadFrame(kFrameLengthDigits);
      EXPECT_GE(Clock::now() - sent, std::max(c.delay, c.stall)) << carrier;
      EXPECT_EQ(CarrierOf(response), carrier);
    }
  }
}

TEST(StallOptionsTest, BothAreNeededAndMustBeInRange) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::string every = "not a number of requests from 1 to 2147483647";
  const std::string ms = "not a number of milliseconds from 1 to 3600000";
  const std::vector<Case> cases = {
      {{"--stall-every", "5"}, "option '--stall-every' needs '--stall-ms' too"},
      {{"--stall-ms", "300"}, "option '--stall-ms' needs '--stall-every' too"},
      {{"--stall-every", "0", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "2147483648", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "99999999999999999999", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "-5", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "5x", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "", "--stall-ms", "300"}, every.c_str()},
      {{"--stall-every", "5", "--stall-ms", "0"}, ms.c_str()},
      {{"--stall-every", "5", "--stall-ms", "3600001"}, ms.c_str()},
      {{"--stall-every", "5", "--stall-ms", "1.5"}, ms.c_str()},
      {{"--stall-every", "5", "--stall-ms", "+300"}, ms.c_str()},
      {{"--stall-every", "5", "--stall-ms"}, "option '--stall-ms' needs a value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.arguments) line += " '" + argument + "'";
    SCOPED_TRACE(line);
    std::vector<std::string> arguments = {"--port", "0", "--no-control"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto [status, output] = RunBrennix(arguments);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("Try 'Brennix --help'"), std::string::npos) << output;
  }

  // The bounds themselves are taken.
  TempDir runtime;
  for (const std::vector<std::string>& edge :
       {std::vector<std::string>{"--stall-every", "1", "--stall-ms", "1"},
        {"--stall-every", "2147483647", "--stall-ms", "3600000"}}) {
    SCOPED_TRACE(edge[1] + " " + edge[3]);
    std::vector<std::string> arguments = {"--port", "0", "--no-control", "--quiet"};
    arguments.insert(arguments.end(), edge.begin(), edge.end());
    BrennixProcess server(arguments, runtime.path());
    ASSERT_TRUE(server.started()) << server.firstLine() << server.Stderr();
    TestClient client(server.port());
    EXPECT_EQ(CarrierOf(client.Request("RATE|CARRIER|EDGE|")), "EDGE");
  }
}

}  // namespace
}  // namespace brennix::test
