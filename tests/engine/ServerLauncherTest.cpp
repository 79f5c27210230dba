#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include "DemoServer.h"
#include "engine/ServerLauncher.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A folder that stands for the tester's own, holding a "Brennix" that starts the real demo
// server on a free port, and a runtime folder for its control endpoint.
class LauncherFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvane-launch-" + std::to_string(getpid()));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "run");
    previousRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    endpoint_ = (root_ / "run" / "Brennix").string();
  }
  void TearDown() override {
    if (const pid_t server = test::EndpointOwner(endpoint_); server > 0) kill(server, SIGTERM);
    if (previousRuntime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", previousRuntime_.c_str(), 1);
    }
    fs::remove_all(root_);
  }

  // A launcher script that records its working folder and starts the demo server.
  void writeServer(const char* name) {
    const fs::path script = root_ / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\npwd > \"" << (root_ / "started-in").string() << "\"\n"
                          << "echo " << name << " > \"" << (root_ / "started").string() << "\"\n"
                          << "exec \"" << test::DemoServer::binary()
                          << "\" --port 0 --quiet > /dev/null\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::string read(const char* file) {
    std::string text;
    std::getline(std::ifstream(root_ / file), text);
    return text;
  }

  fs::path root_;
  std::string endpoint_;
  std::string previousRuntime_;
};

TEST_F(LauncherFolder, StartsTheDebugBuildWhenBothExistAndFindsItsEndpoint) {
  writeServer("Brennix");
  writeServer("BrennixD");
  LocalServerLauncher launcher(endpoint_);
  EXPECT_FALSE(launcher.findServerWindow());
  const std::string folder = (root_ / "bin").string();
  const std::string path = ServerPathIn(launcher, folder);
  EXPECT_EQ(path, folder + "/BrennixD");
  EXPECT_TRUE(launcher.launch(path, folder));
  launcher.waitAfterLaunch();
  EXPECT_TRUE(launcher.findServerWindow());
  // The server says where it accepts connections.
  const std::optional<ServerEndpoint> found = launcher.foundServerEndpoint();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, "127.0.0.1");
  EXPECT_GT(found->port, 0);
  EXPECT_EQ(read("started"), "BrennixD");
  EXPECT_EQ(fs::canonical(read("started-in")), fs::canonical(folder));
}

TEST_F(LauncherFolder, WithoutTheDebugBuildTheReleaseBuildIsChosenUntested) {
  LocalServerLauncher launcher(endpoint_);
  const std::string folder = (root_ / "bin").string();
  EXPECT_EQ(ServerPathIn(launcher, folder), folder + "/Brennix");
  EXPECT_FALSE(launcher.launch(folder + "/Brennix", folder));
  launcher.waitAfterLaunch();
  EXPECT_FALSE(launcher.findServerWindow());
}

// The real demo server, started as the tester starts it, listens on the port the settings name.
TEST_F(LauncherFolder, TheDemoServerIsStartedOnTheSettingsPort) {
  const fs::path server = root_ / "bin" / "Brennix";
  fs::create_symlink(test::DemoServer::binary(), server);
  int port = 0;
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::close(probe);  // free again for the server
  }
  EXPECT_EQ(ServerArguments(server.string(), port),
            (std::vector<std::string>{"--port", std::to_string(port)}));
  EXPECT_EQ(ServerArguments("/srv/bin/BrennixX", port), std::vector<std::string>{});
  LocalServerLauncher launcher(endpoint_);
  const std::string folder = (root_ / "bin").string();
  EXPECT_TRUE(launcher.launch(server.string(), folder, ServerArguments(server.string(), port)));
  launcher.waitAfterLaunch();
  ASSERT_TRUE(launcher.findServerWindow());
  ASSERT_TRUE(launcher.foundServerEndpoint());
  EXPECT_EQ(launcher.foundServerEndpoint()->port, port);
}

// An endpoint that takes connections and never answers keeps each look for the server waiting
// for its 2 s, and a launch's wait for its second; a stop ends both at once.
TEST_F(LauncherFolder, AStopEndsTheWaitsForAServerThatNeverAnswers) {
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(endpoint_.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, endpoint_.data(), endpoint_.size());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  LocalServerLauncher launcher(endpoint_);
  std::stop_source stop;
  stop.request_stop();
  // Ten rounds would wait 30 s without the stop.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(launcher.findServerWindow(stop.get_token()));
    launcher.waitAfterLaunch(stop.get_token());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(silent);
}

TEST(ServerLauncher, ReadsTheAddressOfAReadyReply) {
  const struct {
    const char* reply;
    std::optional<std::pair<std::string, int>> endpoint;
  } cases[] = {
      {"READY 127.0.0.1:1200", std::pair<std::string, int>{"127.0.0.1", 1200}},
      {"READY 127.0.1.1:65535", std::pair<std::string, int>{"127.0.1.1", 65535}},
      {"READY localhost:1", std::pair<std::string, int>{"localhost", 1}},
      {"STOPPED 127.0.0.1:1200", std::nullopt},
      {"ERROR unknown command", std::nullopt},
      {"READY", std::nullopt},
      {"READY 127.0.0.1", std::nullopt},
      {"READY 127.0.0.1:", std::nullopt},
      {"READY :1200", std::nullopt},
      {"READY 127.0.0.1:0", std::nullopt},
      {"READY 127.0.0.1:65536", std::nullopt},
      {"READY 127.0.0.1:12a0", std::nullopt},
      {"READY 127.0.0.1:-1200", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ServerEndpoint> parsed = ParseReadyReply(c.reply);
    ASSERT_EQ(parsed.has_value(), c.endpoint.has_value()) << c.reply;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.endpoint->first) << c.reply;
    EXPECT_EQ(parsed->port, c.endpoint->second) << c.reply;
  }
}

}  // namespace
}  // namespace corvane
