#include "protocol/ControlEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll(); 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// How long a wait goes without looking at its stop token.
constexpr int kStopSliceMs = 50;

// Waits until the socket is ready for the given events; false on time-out, stop or error.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    const int left = RemainingMs(deadline);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, stop.stop_possible() ? std::min(left, kStopSliceMs) : left);
    if (n > 0) return true;
    if (n == 0 && left <= kStopSliceMs) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ControlEndpointPath() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder == nullptr || *folder == '\0') folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  std::string path = folder;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  return path + "Brennix";
}

std::optional<ServerEndpoint> ParseReadyReply(const std::string& reply) {
  constexpr std::string_view kReady = "READY ";
  if (reply.compare(0, kReady.size(), kReady) != 0) return std::nullopt;
  const std::string endpoint = reply.substr(kReady.size());
  const auto colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string digits = endpoint.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return ServerEndpoint{endpoint.substr(0, colon), port};
}

std::optional<std::string> SendControlCommand(const std::string& endpointPath, int command,
                                              std::chrono::milliseconds timeout,
                                              const std::stop_token& stop) {
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpointPath.empty() || endpointPath.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, endpointPath.data(), endpointPath.size());

  FdGuard fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::nullopt;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      break;
    if (errno == EINTR) continue;
    // A Unix socket whose backlog is full refuses a non-blocking caller with EAGAIN rather than
    // queueing it; a busy server is still a server, so try again until the deadline.
    if (errno != EAGAIN || RemainingMs(deadline) == 0 || stop.stop_requested()) return std::nullopt;
    ::usleep(5000);
  }

  const std::string line = std::to_string(command) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd.get(), POLLOUT, deadline, stop)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }

  std::string reply;
  char buffer[256];
  for (;;) {
    if (const auto end = reply.find('\n'); end != std::string::npos) {
      reply.resize(end);
      return reply;
    }
    // A reply line is short; anything longer is not a server speaking this protocol.
    if (reply.size() > 4096) return std::nullopt;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd.get(), POLLIN, deadline, stop)) return std::nullopt;
    } else {
      return std::nullopt;  // closed before a whole line arrived, or an error
    }
  }
}

}  // namespace corvane
