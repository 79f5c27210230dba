#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "FullListener.h"
#include "RefusingPort.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {
namespace {

using test::HaveIpv6Loopback;
using test::ScriptedServer;
using namespace std::chrono_literals;

// Waits until the reader of `reader` (a socket of this process; -1 until it is known) has taken
// everything that arrived and is blocked reading for more.
void AwaitReader(const std::atomic<int>& reader) {
  test::WaitUntil([&reader] {
    const int fd = reader.load();
    int unread = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0 &&
           test::BlockedReading(fd);
  });
}

// Writes the bytes a piece at a time, each once the reader has taken the one before, so that
// the reader sees them arrive in pieces.
void Trickle(int fd, const std::string& bytes, std::size_t piece, const std::atomic<int>& reader) {
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    if (i > 0) AwaitReader(reader);
    ScriptedServer::writeAll(fd, bytes.substr(i, piece));
  }
}

// The one address of a numeric host.
HostAddress AddressOf(const std::string& literal) {
  const Resolution resolution = ResolveHost(literal);
  EXPECT_EQ(resolution.addresses.size(), 1u) << literal;
  return resolution.addresses.empty() ? HostAddress{} : resolution.addresses.front();
}

int ConnectTo(const ScriptedServer& server) {
  const int fd = CreateTcpSocket(AF_INET);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(ConnectSocket(fd, AddressOf("127.0.0.1"), static_cast<uint16_t>(server.port())));
  return fd;
}

std::vector<std::string> Texts(const Resolution& resolution) {
  std::vector<std::string> texts;
  for (const HostAddress& address : resolution.addresses) texts.push_back(AddressText(address));
  return texts;
}

TEST(Connection, HostLookup) {
  EXPECT_EQ(Texts(ResolveHost("127.0.0.1")), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Texts(ResolveHost("::1")), std::vector<std::string>{"::1"});
  const std::vector<std::string> localhost = Texts(ResolveHost("localhost"));
  EXPECT_NE(std::find(localhost.begin(), localhost.end(), "127.0.0.1"), localhost.end());
  // A name without an address says why, in the resolver's words.
  for (const char* bad : {"255.255.255.255", "no-such-host.invalid"}) {
    const Resolution resolution = ResolveHost(bad);
    EXPECT_TRUE(resolution.addresses.empty()) << bad;
    EXPECT_FALSE(resolution.error.empty()) << bad;
  }
}

TEST(Connection, RefusedConnectLeavesTheSocketToTheCaller) {
  const test::RefusingPort refusing;
  const int port = refusing.port();
  const int fd = CreateTcpSocket(AF_INET);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(ConnectSocket(fd, AddressOf("127.0.0.1"), static_cast<uint16_t>(port)));
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(::close(fd), 0);
}

int PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// What a test puts on a loopback address, all on one port.
enum class Peer {
  Refusing,   // bound, never listening: a connect is refused
  Listening,  // takes connections into its queue, never accepts
  Silent,     // a full backlog: a connect gets no answer at all (IPv4 only)
};

// A socket (or a full listener) of that kind on the family's loopback address; the port is the
// system's choice when 0. Nothing when the port is already taken there.
class LoopbackPeer {
 public:
  LoopbackPeer(int family, Peer kind, int port) {
    if (kind == Peer::Silent) {
      full_ = std::make_unique<test::FullListener>();
      port_ = full_->port();
      return;
    }
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      v6->sin6_port = htons(static_cast<std::uint16_t>(port));
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4->sin_port = htons(static_cast<std::uint16_t>(port));
      length = sizeof *v4;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (kind == Peer::Listening && ::listen(fd_, 16) != 0)) {
      return;
    }
    port_ = PortOf(fd_);
  }
  ~LoopbackPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const { return port_; }
  // Connections that reached the listener so far.
  int connections() {
    accepted_ += test::AcceptWaiting(fd_);
    return accepted_;
  }

 private:
  std::unique_ptr<test::FullListener> full_;
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = 0;
};

// Two peers on one port: the first on `firstFamily`'s loopback address, the second on the
// other family's. Tried again on a new port while the second cannot have the first one's.
struct PeerPair {
  PeerPair(int firstFamily, Peer firstKind, Peer secondKind) {
    const int secondFamily = firstFamily == AF_INET ? AF_INET6 : AF_INET;
    for (int attempt = 0; attempt < 20 && !ready(); ++attempt) {
      first = std::make_unique<LoopbackPeer>(firstFamily, firstKind, 0);
      second = std::make_unique<LoopbackPeer>(secondFamily, secondKind, first->port());
    }
    addresses = {AddressOf(firstFamily == AF_INET ? "127.0.0.1" : "::1"),
                 AddressOf(secondFamily == AF_INET ? "127.0.0.1" : "::1")};
  }
  bool ready() const { return first && second && first->port() > 0 && second->port() > 0; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(first->port()); }

  std::unique_ptr<LoopbackPeer> first;
  std::unique_ptr<LoopbackPeer> second;
  std::vector<HostAddress> addresses;  // the first peer's address, then the second's
};

// The sockets OpenConnection showed to its caller.
struct Seen {
  std::vector<int> adopted;
  std::vector<int> dropped;
  std::atomic<int> latest{-1};  // the socket adopted last, for another thread to look at
  bool adoptAnswer = true;

  Opening open(const PeerPair& peers, const std::stop_token& stop = {},
               std::chrono::milliseconds limit = 0ms) {
    return OpenConnection(
        peers.addresses, peers.port(), stop, limit,
        [this](int fd) {
          adopted.push_back(fd);
          latest = fd;
          return adoptAnswer;
        },
        [this](int fd) { dropped.push_back(fd); });
  }
};

int PeerFamily(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  return peer.ss_family;
}

TEST(Connection, AnOpenedSocketBlocksOrNotAsAsked) {
  ScriptedServer server([](int fd) {
    std::string byte;
    ScriptedServer::readExactly(fd, byte, 1);  // holds the connection until the hang-up
  });
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    const Opening opening =
        OpenConnection({AddressOf("127.0.0.1")}, static_cast<std::uint16_t>(server.port()), {}, 0ms,
                       {}, {}, nonBlocking);
    ASSERT_EQ(opening.result, Opening::Result::Connected) << std::strerror(opening.error);
    const int flags = ::fcntl(opening.fd, F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ((flags & O_NONBLOCK) != 0, nonBlocking);
    CloseSocket(opening.fd);
  }
}

TEST(Connection, EachAddressIsTriedInTurnUntilOneConnects) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";
  const struct {
    const char* what;
    int firstFamily;
    Peer first;
  } cases[] = {
      {"IPv6 refused, then IPv4", AF_INET6, Peer::Refusing},
      {"IPv4 refused, then IPv6", AF_INET, Peer::Refusing},
      // The time limit is each address's own: the first one using it up leaves the second its
      // whole limit.
      {"IPv4 silent past the limit, then IPv6", AF_INET, Peer::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeerPair peers(c.firstFamily, c.first, Peer::Listening);
    ASSERT_TRUE(peers.ready());
    Seen seen;
    const Opening opening = seen.open(peers, {}, 300ms);
    ASSERT_EQ(opening.result, Opening::Result::Connected) << std::strerror(opening.error);
    EXPECT_EQ(PeerFamily(opening.fd), c.firstFamily == AF_INET ? AF_INET6 : AF_INET);
    // The socket of the first address was given back before the second was tried.
    ASSERT_EQ(seen.adopted.size(), 2u);
    EXPECT_EQ(seen.dropped, std::vector<int>{seen.adopted[0]});
    EXPECT_EQ(seen.adopted[1], opening.fd);
    EXPECT_EQ(peers.second->connections(), 1);
    CloseSocket(opening.fd);
  }
}

TEST(Connection, EveryAddressRefusingGivesTheSystemsReason) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";
  PeerPair peers(AF_INET6, Peer::Refusing, Peer::Refusing);
  ASSERT_TRUE(peers.ready());
  Seen seen;
  const Opening opening = seen.open(peers);
  EXPECT_EQ(opening.result, Opening::Result::Unreachable);
  EXPECT_EQ(opening.fd, -1);
  EXPECT_EQ(seen.adopted.size(), 2u);
  EXPECT_EQ(seen.dropped, seen.adopted);
  const std::string port = std::to_string(peers.port());
  EXPECT_EQ(CannotReachText("127.0.0.1", peers.port(), opening.error),
            "cannot reach 127.0.0.1:" + port + " (Connection refused)");
  EXPECT_EQ(CannotReachText("::1", peers.port(), opening.error),
            "cannot reach [::1]:" + port + " (Connection refused)");
}

TEST(Connection, AStopEndsTheAttemptWithoutTryingFurtherAddresses) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";
  {
    SCOPED_TRACE("stopped before it began");
    PeerPair peers(AF_INET6, Peer::Refusing, Peer::Listening);
    ASSERT_TRUE(peers.ready());
    std::stop_source stop;
    stop.request_stop();
    Seen seen;
    EXPECT_EQ(seen.open(peers, stop.get_token()).result, Opening::Result::Stopped);
    EXPECT_TRUE(seen.adopted.empty());
    EXPECT_EQ(peers.second->connections(), 0);
  }
  {
    SCOPED_TRACE("the caller says stop as it takes the socket");
    PeerPair peers(AF_INET6, Peer::Listening, Peer::Listening);
    ASSERT_TRUE(peers.ready());
    Seen seen;
    seen.adoptAnswer = false;
    EXPECT_EQ(seen.open(peers).result, Opening::Result::Stopped);
    EXPECT_EQ(seen.adopted.size(), 1u);
    EXPECT_EQ(seen.dropped, seen.adopted);
    EXPECT_EQ(peers.first->connections() + peers.second->connections(), 0);
  }
  {
    SCOPED_TRACE("stopped while the first address gives no answer");
    PeerPair peers(AF_INET, Peer::Silent, Peer::Listening);
    ASSERT_TRUE(peers.ready());
    std::stop_source stop;
    Seen seen;
    Opening opening;
    std::thread opener([&] { opening = seen.open(peers, stop.get_token()); });
    const bool underWay = test::WaitUntil([&] {
      const int fd = seen.latest.load();
      return fd >= 0 && test::ConnectUnderWay(fd);
    });
    stop.request_stop();
    opener.join();
    ASSERT_TRUE(underWay) << "the connect never waited for its answer";
    EXPECT_EQ(opening.result, Opening::Result::Stopped);
    EXPECT_EQ(seen.adopted.size(), 1u);
    EXPECT_EQ(peers.second->connections(), 0);
  }
}

TEST(Connection, ResponsesSplitAnywhereAreReadWhole) {
  // Each reply of the script is split differently: byte by byte through the length field, in
  // the middle of the body, or with the control reply split and followed by a response.
  std::string requests[3];
  std::atomic<int> reader{-1};
  ScriptedServer server([&requests, &reader](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 4, body);
    Trickle(fd, "0002OK", 1, reader);  // control reply arriving byte by byte
    for (int i = 0; i < 3; ++i) {
      if (!ScriptedServer::readFrame(fd, 8, requests[i])) return;
      const std::string reply = ScriptedServer::responseFrame(
          "ERRCODE|00" + std::to_string(i) + "|Text|" + std::string(5000, 'x') + "|");
      if (i == 0) {
        Trickle(fd, reply.substr(0, 20), 1, reader);  // the length field byte by byte
        AwaitReader(reader);
        ScriptedServer::writeAll(fd, reply.substr(20));
      } else {
        Trickle(fd, reply, 997, reader);
      }
    }
  });
  const int fd = ConnectTo(server);
  reader = fd;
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
      {"-0000005", ""},                             // a negative length reads nothing
      {"0000001AX", "X"},                           // leading digits only
      {std::string("00000007AB\0CDEF", 15), "AB"},  // the text ends at the first zero byte
      {"00000010short", std::nullopt},              // closed before the body is complete
      {"0000", std::nullopt},                       // closed inside the length field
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
