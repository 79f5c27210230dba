#include "engine/ServerLauncher.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/InstallLayout.h"
#include "protocol/ControlEndpoint.h"

namespace corvane {

LocalServerLauncher::LocalServerLauncher(std::string endpointPath)
    : endpointPath_(endpointPath.empty() ? ControlEndpointPath() : std::move(endpointPath)) {}

bool LocalServerLauncher::findServerWindow(const std::stop_token& stop) {
  const std::optional<std::string> reply =
      SendControlCommand(endpointPath_, kServerCommand, std::chrono::milliseconds(2000), stop);
  const bool ready = reply && reply->rfind("READY", 0) == 0;
  found_ = ready ? ParseReadyReply(*reply) : std::nullopt;
  return ready;
}

bool LocalServerLauncher::launch(const std::string& program, const std::string& workingFolder,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Started twice removed, in a session of its own, so that the server outlives the tester
  // and never becomes a zombie of it.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    if (chdir(workingFolder.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return access(program.c_str(), X_OK) == 0;
}

void LocalServerLauncher::waitAfterLaunch(const std::stop_token& stop) {
  // Up to a second, as long as a server takes to come up; less once its endpoint answers.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(1000);
  while (steady_clock::now() < deadline && !stop.stop_requested()) {
    if (SendControlCommand(endpointPath_, kServerCommand, milliseconds(100), stop)) return;
    std::this_thread::sleep_for(milliseconds(25));
  }
}

bool LocalServerLauncher::fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string LocalServerLauncher::programFolder() {
  return ExecutableFolder();
}

std::vector<std::string> ServerArguments(const std::string& program, int port) {
  const auto slash = program.find_last_of('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  if (name != kServerProgram && name != kDebugServerProgram) return {};
  return {"--port", std::to_string(port)};
}

std::string ServerPathIn(ServerLauncher& launcher, const std::string& folder) {
  const std::string debugBuild = folder + "/" + kDebugServerProgram;
  if (launcher.fileExists(debugBuild)) return debugBuild;
  return folder + "/" + kServerProgram;
}

}  // namespace corvane
