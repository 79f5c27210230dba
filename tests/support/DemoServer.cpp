#include "DemoServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvane::test {

std::string DemoServer::binary() {
  return std::string(CORVANE_BIN_DIR) + "/Brennix";
}

DemoServer::DemoServer(const std::vector<std::string>& extraArguments) {
  char pattern[] = "/tmp/corvane-demo-XXXXXX";
  folder_ = mkdtemp(pattern);
  endpoint_ = folder_ + "/Brennix";
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> args{binary(), "--port", "0", "--control", endpoint_, "--quiet"};
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The first line says where the server listens: "Brennix listening on 127.0.0.1:PORT".
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (const auto colon = line.rfind(':'); colon != std::string::npos) {
    port_ = std::atoi(line.c_str() + colon + 1);
  }
}

DemoServer::~DemoServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

pid_t EndpointOwner(const std::string& endpoint) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  pid_t pid = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid = peer.pid;
  }
  close(fd);
  return pid;
}

}  // namespace corvane::test
