#include "protocol/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/WireFrame.h"

namespace corvane {

std::optional<in_addr> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  std::optional<in_addr> result;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      result = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      break;
    }
  }
  freeaddrinfo(found);
  if (result && result->s_addr == INADDR_NONE) return std::nullopt;
  return result;
}

int CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }

namespace {
// connect() to the address, again when a signal interrupts it; 0 or -1 with errno, as connect.
int ConnectTo(int fd, in_addr address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr = address;
  target.sin_port = htons(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  return rc;
}
}  // namespace

bool ConnectSocket(int fd, in_addr address, std::uint16_t port) {
  return ConnectTo(fd, address, port) == 0;
}

bool ConnectSocket(int fd, in_addr address, std::uint16_t port, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = ConnectTo(fd, address, port) == 0;
  if (!connected && errno == EINPROGRESS) {
    // Looked at in short slices, so that a stop request is seen within a few tens of
    // milliseconds however long the connect would take.
    constexpr int kSliceMs = 50;
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return connected && !stop.stop_requested();
}

bool SendAll(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* buffer, std::size_t size) {
  std::size_t received = 0;
  while (received < size) {
    const ssize_t n = ::recv(fd, buffer + received, size - received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received += static_cast<std::size_t>(n);
  }
  return true;
}

void Pause(std::chrono::microseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

void ControlExchange(int fd, std::string_view frame) {
  if (!SendAll(fd, frame)) return;
  char lengthField[kControlLengthDigits];
  if (!ReceiveAll(fd, lengthField, sizeof lengthField)) return;
  long remaining = ParseLengthField(std::string_view(lengthField, sizeof lengthField));
  // The reply body is not used; read it in pieces so that it never lingers in front of the
  // next response.
  char discard[1024];
  while (remaining > 0) {
    const std::size_t chunk = std::min<std::size_t>(sizeof discard, remaining);
    if (!ReceiveAll(fd, discard, chunk)) return;
    remaining -= static_cast<long>(chunk);
  }
}

std::optional<std::string> RequestExchange(int fd, std::string_view messageText,
                                           std::chrono::microseconds pause) {
  const std::string frame = BuildRequestFrame(messageText);
  // A failed send shows as a failed length read below, as it would on any broken connection.
  SendAll(fd, frame);
  Pause(pause);
  char lengthField[kFrameLengthDigits];
  const bool haveLength = ReceiveAll(fd, lengthField, sizeof lengthField);
  Pause(pause);
  if (!haveLength) return std::nullopt;
  const long length = ParseLengthField(std::string_view(lengthField, sizeof lengthField));
  if (length > kMaxResponseBody) return std::nullopt;
  std::string body(static_cast<std::size_t>(length), '\0');
  if (length > 0 && !ReceiveAll(fd, body.data(), body.size())) return std::nullopt;
  Pause(pause);
  if (const auto zero = body.find('\0'); zero != std::string::npos) body.resize(zero);
  return body;
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace corvane
