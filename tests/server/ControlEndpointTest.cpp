// The control endpoint through which the tester finds and drives a running Brennix, exercised
// with the tester's own client side.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "BrennixProcess.h"
#include "protocol/ControlEndpoint.h"

namespace brennix::test {
namespace {

using namespace std::chrono_literals;
using corvane::SendControlCommand;

// A Unix socket bound at `path` and listening, that never answers.
int ListenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class ControlEndpointTest : public ::testing::Test {
 protected:
  std::string endpoint() const { return runtime_.path() + "/Brennix"; }
  std::unique_ptr<BrennixProcess> Start() {
    auto server =
        std::make_unique<BrennixProcess>(std::vector<std::string>{"--port", "0"}, runtime_.path());
    EXPECT_TRUE(server->started()) << server->firstLine();
    return server;
  }
  std::string Ready(const BrennixProcess& server) const {
    return "READY 127.0.0.1:" + std::to_string(server.port());
  }

  TempDir runtime_;
};

TEST_F(ControlEndpointTest, AnswersCommandsOnAPrivateSocket) {
  auto server = Start();
  struct stat info {};
  ASSERT_EQ(::stat(endpoint().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*server));
  EXPECT_EQ(SendControlCommand(endpoint(), 4242, kGenerousWait), "ERROR unknown command");
}

TEST_F(ControlEndpointTest, EnsureServingReopensAStoppedListenerOnTheSamePort) {
  auto server = Start();
  TestClient established(server->port());
  ASSERT_TRUE(established.connected());

  auto listening = [&server] {
    auto endpoints = ListeningEndpoints(server->pid());
    std::sort(endpoints.begin(), endpoints.end());
    return endpoints;
  };
  const auto serving = listening();
  const std::string endpoint127 = "127.0.0.1:" + std::to_string(server->port());
  EXPECT_NE(std::find(serving.begin(), serving.end(), endpoint127), serving.end());
  EXPECT_EQ(SendControlCommand(endpoint(), 1001, kGenerousWait), "STOPPED " + endpoint127);
  // The server listens nowhere now. (Whether a connect is refused is not asked: once the port
  // is free, a test running beside this one may bind it.)
  EXPECT_EQ(listening(), std::vector<std::string>{});
  // Connections already open are still served; the one held here also keeps the port from
  // being handed out to a bind that lets the system choose.
  ASSERT_TRUE(established.Request("RATE|CARRIER|ACME||"));

  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*server));
  EXPECT_EQ(listening(), serving);
  TestClient fresh(server->port());
  ASSERT_TRUE(fresh.connected());
  EXPECT_TRUE(fresh.Request("RATE|CARRIER|ACME||"));
}

TEST_F(ControlEndpointTest, StaleSocketFileIsReplaced) {
  const int dead = ListenAt(endpoint());
  ASSERT_GE(dead, 0);
  ::close(dead);  // the file stays behind, as after a crash
  ASSERT_TRUE(std::filesystem::exists(endpoint()));
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, 500ms), std::nullopt);

  auto server = Start();
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*server));
}

TEST_F(ControlEndpointTest, SecondServerLeavesALiveEndpointAloneAndStillServes) {
  auto first = Start();
  auto second = Start();
  ASSERT_NE(first->port(), second->port());
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*first));
  TestClient client(second->port());
  EXPECT_TRUE(client.Request("RATE|CARRIER|ACME||"));
  EXPECT_NE(second->Stderr().find("another server"), std::string::npos) << second->Stderr();

  // Stopping the second server does not take the first one's endpoint with it.
  EXPECT_EQ(second->Stop(SIGTERM), 0);
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*first));
}

TEST_F(ControlEndpointTest, StopSignalsEndTheServerAndRemoveTheEndpoint) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto server = Start();
    ASSERT_TRUE(std::filesystem::exists(endpoint()));
    EXPECT_EQ(server->Stop(signal), 0);
    EXPECT_FALSE(std::filesystem::exists(endpoint()));
    EXPECT_EQ(SendControlCommand(endpoint(), 1000, 500ms), std::nullopt);
  }
}

TEST_F(ControlEndpointTest, ClientGivesUpWithoutAnEndpointOrAReply) {
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, 500ms), std::nullopt);
  EXPECT_EQ(SendControlCommand(std::string(200, 'x'), 1000, 500ms), std::nullopt);

  const int silent = ListenAt(endpoint());
  ASSERT_GE(silent, 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, 200ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  ::close(silent);
}

// A client of the endpoint that sends commands and never reads the replies: each two-byte line
// "9\n" is answered by the 22 bytes of "ERROR unknown command\n".
TEST_F(ControlEndpointTest, ClientThatLetsRepliesPileUpIsNotReadFromUntilItTakesThem) {
  auto server = Start();
  const int flood = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(flood, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string lines;
  for (int i = 0; i < 2'000'000; ++i) lines += "9\n";
  const std::size_t before = PeakResidentKiB(server->pid());

  // Push what the socket takes; between pushes, another client's command turns the server's
  // loop. Stop when everything is sent, or when the server has left the socket full for many
  // turns in a row.
  std::size_t sent = 0;
  for (int idle = 0; sent < lines.size() && idle < 100;) {
    const ssize_t n =
        ::send(flood, lines.data() + sent, lines.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    idle = n > 0 ? 0 : idle + 1;
    if (n > 0) sent += static_cast<std::size_t>(n);
    ASSERT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*server));
  }
  const std::size_t grownKiB = PeakResidentKiB(server->pid()) - before;
  RecordProperty("peak_growth_kib", std::to_string(grownKiB));
  EXPECT_LT(grownKiB, 8u * 1024) << "peak memory grew by " << grownKiB << " KiB";

  // Taking the replies lets it go on: every complete line sent is answered.
  const std::string reply = "ERROR unknown command\n";
  const std::size_t expected = sent / 2 * reply.size();
  std::string received;
  std::vector<char> buffer(1 << 16);
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (received.size() < expected && std::chrono::steady_clock::now() < deadline) {
    pollfd p{flood, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(flood, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(flood);
  ASSERT_EQ(received.size(), expected);
  for (std::size_t at = 0; at < received.size(); at += reply.size())
    ASSERT_EQ(received.compare(at, reply.size(), reply), 0) << at;
  EXPECT_EQ(SendControlCommand(endpoint(), 1000, kGenerousWait), Ready(*server));
}

TEST(ControlEndpointPathTest, FollowsTheRuntimeFolderThenTheTemporaryFolder) {
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string runtime = savedRuntime ? savedRuntime : "";
  const std::string tmp = savedTmp ? savedTmp : "";

  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  ::setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(corvane::ControlEndpointPath(), "/run/user/1234/Brennix");
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(corvane::ControlEndpointPath(), "/var/tmp/Brennix");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(corvane::ControlEndpointPath(), "/tmp/Brennix");

  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (savedTmp) ::setenv("TMPDIR", tmp.c_str(), 1);
}

}  // namespace
}  // namespace brennix::test
