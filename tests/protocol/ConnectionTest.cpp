#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "RefusingPort.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {
namespace {

using test::ScriptedServer;
using namespace std::chrono_literals;

// Writes the bytes one segment at a time with small gaps, so that the reader sees them
// arrive in pieces.
void Trickle(int fd, const std::string& bytes, std::size_t piece) {
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    ScriptedServer::writeAll(fd, bytes.substr(i, piece));
    std::this_thread::sleep_for(1ms);
  }
}

int ConnectTo(const ScriptedServer& server) {
  const int fd = CreateTcpSocket();
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(ConnectSocket(fd, *ResolveHost("127.0.0.1"), static_cast<uint16_t>(server.port())));
  return fd;
}

TEST(Connection, HostLookup) {
  EXPECT_TRUE(ResolveHost("127.0.0.1").has_value());
  EXPECT_TRUE(ResolveHost("localhost").has_value());
  EXPECT_FALSE(ResolveHost("255.255.255.255").has_value());
  EXPECT_FALSE(ResolveHost("no-such-host.invalid").has_value());
}

TEST(Connection, RefusedConnectLeavesTheSocketToTheCaller) {
  const test::RefusingPort refusing;
  const int port = refusing.port();
  const int fd = CreateTcpSocket();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(ConnectSocket(fd, *ResolveHost("127.0.0.1"), static_cast<uint16_t>(port)));
  EXPECT_EQ(::close(fd), 0);
}

TEST(Connection, ResponsesSplitAnywhereAreReadWhole) {
  // Each reply of the script is split differently: byte by byte through the length field, in
  // the middle of the body, or with the control reply split and followed by a response.
  std::string requests[3];
  ScriptedServer server([&requests](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 4, body);
    Trickle(fd, "0002OK", 1);  // control reply arriving byte by byte
    for (int i = 0; i < 3; ++i) {
      if (!ScriptedServer::readFrame(fd, 8, requests[i])) return;
      const std::string reply = ScriptedServer::responseFrame("ERRCODE|00" + std::to_string(i) +
                                                              "|Text|" + std::string(5000, 'x') +
                                                              "|");
      if (i == 0) {
        Trickle(fd, reply.substr(0, 20), 1);  // the length field byte by byte
        ScriptedServer::writeAll(fd, reply.substr(20));
      } else {
        Trickle(fd, reply, 997);
      }
    }
  });
  const int fd = ConnectTo(server);
  ControlExchange(fd, kConnectFrame);
  for (int i = 0; i < 3; ++i) {
    const auto response = RequestExchange(fd, "RATE|N|" + std::to_string(i) + "|", 0us);
    ASSERT_TRUE(response.has_value()) << i;
    EXPECT_EQ(response->substr(0, 12), "ERRCODE|00" + std::to_string(i) + "|");
    EXPECT_EQ(response->size(), 12u + 5 + 5000 + 1);
  }
  CloseSocket(fd);
  EXPECT_EQ(requests[1], "RATE|N|1||");
}

TEST(Connection, OddBodiesAndLengths) {
  const struct {
    std::string reply;
    std::optional<std::string> response;
  } cases[] = {
      {"00000003OK|", "OK|"},
      {"00000000", ""},
      {"-0000005", ""},                      // a negative length reads nothing
      {"0000001AX", "X"},                    // leading digits only
      {std::string("00000007AB\0CDEF", 15), "AB"},  // the text ends at the first zero byte
      {"00000010short", std::nullopt},       // closed before the body is complete
      {"0000", std::nullopt},                // closed inside the length field
  };
  for (const auto& c : cases) {
    ScriptedServer server([&c](int fd) {
      std::string body;
      ScriptedServer::readFrame(fd, 8, body);
      ScriptedServer::writeAll(fd, c.reply);
      ::shutdown(fd, SHUT_WR);
    });
    const int fd = ConnectTo(server);
    EXPECT_EQ(RequestExchange(fd, "RATE|", 0us), c.response) << c.reply;
    CloseSocket(fd);
  }
}

TEST(Connection, ShutdownWakesAReaderBlockedOnASilentServer) {
  ScriptedServer server([](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 8, body);
    ScriptedServer::readExactly(fd, body, 1);  // never answers; waits for the hang-up
  });
  const int fd = ConnectTo(server);
  std::optional<std::string> response = "unset";
  std::thread reader([&] { response = RequestExchange(fd, "RATE|", 0us); });
  const bool blocked = test::WaitUntil([fd] { return test::BlockedReading(fd); });
  ShutdownSocket(fd);
  reader.join();
  ASSERT_TRUE(blocked) << "the reader never waited in a read";
  EXPECT_FALSE(response.has_value());
  CloseSocket(fd);
}

}  // namespace
}  // namespace corvane
