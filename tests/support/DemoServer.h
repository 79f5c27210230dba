// The real demo server, started for a test on a free loopback port with a private control
// endpoint, and stopped when the test ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::test {

class DemoServer {
 public:
  explicit DemoServer(const std::vector<std::string>& extraArguments = {});
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& endpoint() const { return endpoint_; }

  static std::string binary();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string folder_;
  std::string endpoint_;
};

// Pid of the process that listens on a Unix-domain endpoint, or -1.
pid_t EndpointOwner(const std::string& endpoint);

}  // namespace corvane::test
