#include "protocol/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

int CreateTcpSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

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

bool ConnectSocket(int fd, in_addr address, std::uint16_t port, const std::stop_token& stop,
                   std::chrono::milliseconds limit) {
  if (stop.stop_requested()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = ConnectTo(fd, address, port) == 0;
  if (!connected && errno == EINPROGRESS) {
    // Looked at in short slices, so that a stop request is seen within a few tens of
    // milliseconds however long the connect would take.
    constexpr int kSliceMs = 50;
    while (!stop.stop_requested()) {
      if (limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) break;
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

namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

enum class Io { Done, Broken, TimedOut };

// Waits until the socket is ready for `events` or the deadline passes; without a deadline the
// blocking call that follows does the waiting.
Io WaitReady(int fd, short events, const Deadline& deadline) {
  if (!deadline) return Io::Done;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return Io::TimedOut;
    pollfd p{fd, events, 0};
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::min<long long>((left + 999) / 1000, 1 << 30)));
    if (ready > 0) return Io::Done;  // readable, writable, or an error the call will report
    if (ready < 0 && errno != EINTR) return Io::Broken;
  }
}

Io SendAllUntil(int fd, std::string_view bytes, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (const Io ready = WaitReady(fd, POLLOUT, deadline); ready != Io::Done) return ready;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Io::Broken;
    sent += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

Io ReceiveAllUntil(int fd, char* buffer, std::size_t size, const Deadline& deadline) {
  std::size_t received = 0;
  while (received < size) {
    if (const Io ready = WaitReady(fd, POLLIN, deadline); ready != Io::Done) return ready;
    const ssize_t n = ::recv(fd, buffer + received, size - received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Io::Broken;
    received += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

Deadline DeadlineAfter(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return std::nullopt;
  return Clock::now() + limit;
}

Exchange::Result ResultOf(Io io) {
  return io == Io::TimedOut ? Exchange::Result::TimedOut : Exchange::Result::Broken;
}

// A body is read in pieces that grow with what has arrived, so that a length field alone never
// makes the tester set aside the memory it promises.
constexpr std::size_t kFirstBodyPiece = 64 * 1024;

}  // namespace

bool SendAll(int fd, std::string_view bytes) {
  return SendAllUntil(fd, bytes, std::nullopt) == Io::Done;
}

bool ReceiveAll(int fd, char* buffer, std::size_t size) {
  return ReceiveAllUntil(fd, buffer, size, std::nullopt) == Io::Done;
}

void Pause(std::chrono::microseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

void ControlExchange(int fd, std::string_view frame, std::chrono::milliseconds limit) {
  const Deadline deadline = DeadlineAfter(limit);
  if (SendAllUntil(fd, frame, deadline) != Io::Done) return;
  char lengthField[kControlLengthDigits];
  if (ReceiveAllUntil(fd, lengthField, sizeof lengthField, deadline) != Io::Done) return;
  long remaining = ParseLengthField(std::string_view(lengthField, sizeof lengthField));
  // The reply body is not used; read it in pieces so that it never lingers in front of the
  // next response.
  char discard[1024];
  while (remaining > 0) {
    const std::size_t chunk = std::min<std::size_t>(sizeof discard, remaining);
    if (ReceiveAllUntil(fd, discard, chunk, deadline) != Io::Done) return;
    remaining -= static_cast<long>(chunk);
  }
}

Exchange ExchangeRequest(int fd, std::string_view messageText, std::chrono::microseconds pause,
                         std::chrono::milliseconds limit) {
  Exchange exchange;
  if (!FitsRequestFrame(messageText)) {
    exchange.result = Exchange::Result::TooLarge;
    return exchange;
  }
  const Deadline deadline = DeadlineAfter(limit);
  const std::string frame = BuildRequestFrame(messageText);
  // A failed send shows as a failed length read below, as it would on any broken connection;
  // a send that cannot finish in time is a time-out at once.
  if (SendAllUntil(fd, frame, deadline) == Io::TimedOut) {
    exchange.result = Exchange::Result::TimedOut;
    return exchange;
  }
  Pause(pause);
  char lengthField[kFrameLengthDigits];
  const Io length = ReceiveAllUntil(fd, lengthField, sizeof lengthField, deadline);
  Pause(pause);
  if (length != Io::Done) {
    exchange.result = ResultOf(length);
    return exchange;
  }
  const auto declared =
      static_cast<std::size_t>(ParseLengthField(std::string_view(lengthField, sizeof lengthField)));
  std::string& body = exchange.response;
  while (body.size() < declared) {
    const std::size_t have = body.size();
    const std::size_t piece = std::min(declared - have, std::max(kFirstBodyPiece, have));
    body.resize(have + piece);
    if (const Io io = ReceiveAllUntil(fd, body.data() + have, piece, deadline); io != Io::Done) {
      body.clear();
      exchange.result = ResultOf(io);
      return exchange;
    }
  }
  Pause(pause);
  if (const auto zero = body.find('\0'); zero != std::string::npos) body.resize(zero);
  exchange.result = Exchange::Result::Answered;
  return exchange;
}

std::optional<std::string> RequestExchange(int fd, std::string_view messageText,
                                           std::chrono::microseconds pause) {
  Exchange exchange = ExchangeRequest(fd, messageText, pause, std::chrono::milliseconds(0));
  if (exchange.result != Exchange::Result::Answered) return std::nullopt;
  return std::move(exchange.response);
}

bool BytesWaiting(int fd) {
  char byte;
  ssize_t n;
  do {
    n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n > 0;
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
