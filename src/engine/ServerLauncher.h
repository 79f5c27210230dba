// Finding, starting and waking the Corvane server on the local computer.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/ControlEndpoint.h"

namespace corvane {

inline constexpr const char* kServerProgram = "Brennix";
inline constexpr const char* kDebugServerProgram = "BrennixD";
inline constexpr const char* kServerProgramPattern = "Brennix*";
inline constexpr int kServerCommand = 1000;

// The seam between the launch sequence and the operating system. Its waits end early once their
// stop token is requested (the run controller calls them off the owner's thread).
class ServerLauncher {
 public:
  virtual ~ServerLauncher() = default;
  // True when a running server answered command 1000 on its control endpoint.
  virtual bool findServerWindow(const std::stop_token& stop = {}) = 0;
  // Where the server found by the last findServerWindow that returned true said it accepts
  // connections; nothing when it named no address (or no server was found).
  virtual std::optional<ServerEndpoint> foundServerEndpoint() const { return std::nullopt; }
  // Starts the program detached, with `workingFolder` as its working folder and `arguments`;
  // false when it could not be started.
  virtual bool launch(const std::string& program, const std::string& workingFolder,
                      const std::vector<std::string>& arguments = {}) = 0;
  // Waits for a program just launched to come up.
  virtual void waitAfterLaunch(const std::stop_token& stop = {}) = 0;
  virtual bool fileExists(const std::string& path) = 0;
  // The folder of the tester's own executable.
  virtual std::string programFolder() = 0;
};

// The real thing: the control endpoint of the user's runtime folder, fork and exec.
class LocalServerLauncher : public ServerLauncher {
 public:
  explicit LocalServerLauncher(std::string endpointPath = {});
  bool findServerWindow(const std::stop_token& stop = {}) override;
  std::optional<ServerEndpoint> foundServerEndpoint() const override { return found_; }
  bool launch(const std::string& program, const std::string& workingFolder,
              const std::vector<std::string>& arguments = {}) override;
  void waitAfterLaunch(const std::stop_token& stop = {}) override;
  bool fileExists(const std::string& path) override;
  std::string programFolder() override;

 private:
  std::string endpointPath_;
  std::optional<ServerEndpoint> found_;
};

// The server path of a launch: the debug build beside the tester if it exists, else the
// release build (not tested for existence).
std::string ServerPathIn(ServerLauncher& launcher, const std::string& folder);

// The arguments a server program is started with: the demo server (Brennix or BrennixD) is told
// to listen on `port`, the port the tester's settings name; another program gets none.
std::vector<std::string> ServerArguments(const std::string& program, int port);

}  // namespace corvane
