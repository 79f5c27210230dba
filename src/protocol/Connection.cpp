#include "protocol/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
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

Resolution ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  Resolution resolution;
  const int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (failed != 0) {
    resolution.error = failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed);
    return resolution;
  }
  bool noAddressValue = false;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    if (a->ai_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == INADDR_NONE) {
      noAddressValue = true;
      continue;
    }
    HostAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    resolution.addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (resolution.addresses.empty()) {
    resolution.error =
        noAddressValue ? "255.255.255.255 is no host's address" : "no IPv4 or IPv6 address";
  }
  return resolution;
}

bool IsOnThisComputer(const HostAddress& address) {
  if (address.family() == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address.storage);
    if ((ntohl(v4.sin_addr.s_addr) >> 24) == 127) return true;
  } else if (address.family() == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127) return true;
  } else {
    return false;
  }
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = interfaces; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != address.family()) continue;
    if (address.family() == AF_INET) {
      own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr;
    } else {
      own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                        &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr,
                        sizeof(in6_addr)) == 0;
    }
  }
  ::freeifaddrs(interfaces);
  return own;
}

std::string AddressText(const HostAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = address.family() == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr);
  if (::inet_ntop(address.family(), bytes, text, sizeof text) == nullptr) return {};
  return text;
}

std::string HostPortText(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string CannotResolveText(const std::string& host, const std::string& reason) {
  return "cannot resolve " + host + ": " + reason;
}

std::string CannotReachText(const std::string& host, int port, int error) {
  return "cannot reach " + HostPortText(host, port) + " (" + std::strerror(error) + ")";
}

int CreateTcpSocket(int family, bool nonBlocking) {
  const int fd =
      ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), IPPROTO_TCP);
  // The system notes when each piece of a response arrives, so that the server's time can be
  // told apart from the tester's own pauses (see ExchangeRequest).
  const int on = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return fd;
}

namespace {
// connect() to the address, again when a signal interrupts it; 0 or -1 with errno, as connect.
int ConnectTo(int fd, const HostAddress& address, std::uint16_t port) {
  HostAddress target = address;
  if (target.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(port);
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length);
  // A connect interrupted by a signal goes on by itself; asking again says EALREADY, and the
  // caller waits for it as for one in progress.
  if (rc != 0 && errno == EINTR) errno = EINPROGRESS;
  return rc;
}
}  // namespace

bool ConnectSocket(int fd, const HostAddress& address, std::uint16_t port) {
  return ConnectSocket(fd, address, port, std::stop_token());
}

bool ConnectSocket(int fd, const HostAddress& address, std::uint16_t port,
                   const std::stop_token& stop, std::chrono::milliseconds limit, bool nonBlocking) {
  if (stop.stop_requested()) {
    errno = ECANCELED;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A socket made non-blocking needs no switching back and forth: a run opens thousands, and
  // these would be three more calls for each.
  int flags = 0;
  if (!nonBlocking) {
    flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  }
  bool connected = ConnectTo(fd, address, port) == 0;
  int error = connected ? 0 : errno;
  if (!connected && error == EINPROGRESS) {
    // Looked at in short slices, so that a stop request is seen within a few tens of
    // milliseconds however long the connect would take.
    constexpr int kSliceMs = 50;
    error = ECANCELED;
    while (!stop.stop_requested()) {
      if (limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
        error = ETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kSliceMs);
      if (ready < 0 && errno != EINTR) {
        error = errno;
        break;
      }
      if (ready <= 0) continue;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      connected = error == 0;
      break;
    }
  }
  if (!nonBlocking) ::fcntl(fd, F_SETFL, flags);
  if (connected && stop.stop_requested()) {
    connected = false;
    error = ECANCELED;
  }
  if (!connected) errno = error;
  return connected;
}

Opening OpenConnection(const std::vector<HostAddress>& addresses, std::uint16_t port,
                       const std::stop_token& stop, std::chrono::milliseconds limit,
                       const std::function<bool(int)>& adopt, const std::function<void(int)>& drop,
                       bool nonBlocking) {
  Opening opening;
  // No address at all is a host nobody can reach; ResolveHost says why there is none.
  opening.error = EHOSTUNREACH;
  const auto fail = [&](int fd) {
    if (drop) drop(fd);
    CloseSocket(fd);
  };
  for (const HostAddress& address : addresses) {
    if (stop.stop_requested()) {
      opening.result = Opening::Result::Stopped;
      return opening;
    }
    const int fd = CreateTcpSocket(address.family(), nonBlocking);
    if (fd < 0) {
      opening.error = errno;
      // A system without IPv6 (or IPv4) sockets cannot reach that address, but maybe the next.
      if (opening.error == EAFNOSUPPORT) continue;
      opening.result = Opening::Result::NoSocket;
      return opening;
    }
    if (adopt && !adopt(fd)) {
      fail(fd);
      opening.result = Opening::Result::Stopped;
      return opening;
    }
    if (ConnectSocket(fd, address, port, stop, limit, nonBlocking)) {
      opening.result = Opening::Result::Connected;
      opening.fd = fd;
      return opening;
    }
    opening.error = errno;
    fail(fd);
    if (stop.stop_requested()) {
      opening.result = Opening::Result::Stopped;
      return opening;
    }
  }
  opening.result = Opening::Result::Unreachable;
  return opening;
}

namespace {

std::int64_t WallMicros(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

}  // namespace

std::int64_t WallMicrosNow() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return WallMicros(now);
}

ssize_t ReceiveNotingArrival(int fd, char* buffer, std::size_t size, int flags,
                             std::optional<std::int64_t>& arrivedWall) {
  iovec piece{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, flags);
  if (n <= 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec when;
      std::memcpy(&when, CMSG_DATA(c), sizeof when);
      arrivedWall = WallMicros(when);
    }
  }
  return n;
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

// `lastSend`, when given, gets the moment the send call that handed over the last bytes began
// (on loopback the other side may already be answering before that call returns), and
// `lastSendWall` the same moment on the wall clock, in microseconds.
Io SendAllUntil(int fd, std::string_view bytes, const Deadline& deadline,
                Clock::time_point* lastSend = nullptr, std::int64_t* lastSendWall = nullptr) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (const Io ready = WaitReady(fd, POLLOUT, deadline); ready != Io::Done) return ready;
    if (lastSend) *lastSend = Clock::now();
    if (lastSendWall) *lastSendWall = WallMicrosNow();
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Io::Broken;
    sent += static_cast<std::size_t>(n);
  }
  return Io::Done;
}

// With `arrived`, each read also takes the system's note of when the last piece it read had
// arrived (a socket made by CreateTcpSocket has them), on the wall clock in microseconds.
Io ReceiveAllUntil(int fd, char* buffer, std::size_t size, const Deadline& deadline,
                   std::optional<std::int64_t>* arrived = nullptr) {
  std::size_t received = 0;
  while (received < size) {
    if (const Io ready = WaitReady(fd, POLLIN, deadline); ready != Io::Done) return ready;
    const ssize_t n = arrived == nullptr ? ::recv(fd, buffer + received, size - received, 0)
                                         : ReceiveNotingArrival(fd, buffer + received,
                                                                size - received, 0, *arrived);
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

}  // namespace

void Pause(std::chrono::microseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

ControlResult ControlExchange(int fd, std::string_view frame, std::chrono::milliseconds limit) {
  const Deadline deadline = DeadlineAfter(limit);
  auto ended = [](Io io) {
    return io == Io::TimedOut ? ControlResult::TimedOut : ControlResult::Broken;
  };
  if (const Io io = SendAllUntil(fd, frame, deadline); io != Io::Done) return ended(io);
  char lengthField[kControlLengthDigits];
  if (const Io io = ReceiveAllUntil(fd, lengthField, sizeof lengthField, deadline);
      io != Io::Done) {
    return ended(io);
  }
  long remaining = ParseLengthField(std::string_view(lengthField, sizeof lengthField));
  // The reply body is not used; read it in pieces so that it never lingers in front of the
  // next response.
  char discard[1024];
  while (remaining > 0) {
    const std::size_t chunk = std::min<std::size_t>(sizeof discard, remaining);
    if (const Io io = ReceiveAllUntil(fd, discard, chunk, deadline); io != Io::Done) {
      return ended(io);
    }
    remaining -= static_cast<long>(chunk);
  }
  return ControlResult::Done;
}

Exchange ExchangeRequest(int fd, std::string_view messageText, std::chrono::microseconds pause,
                         std::chrono::milliseconds limit) {
  Exchange exchange;
  if (!FitsRequestFrame(messageText)) {
    exchange.result = Exchange::Result::TooLarge;
    return exchange;
  }
  Deadline deadline = DeadlineAfter(limit);
  // The limit is for the server's time: every pause of the tester moves it on.
  Clock::duration pauses{};
  auto pauseHere = [&] {
    const auto begun = Clock::now();
    Pause(pause);
    const auto taken = Clock::now() - begun;
    pauses += taken;
    if (deadline) *deadline += taken;
  };
  const std::string frame = BuildRequestFrame(messageText);
  // A failed send shows as a failed length read below, as it would on any broken connection;
  // a send that cannot finish in time is a time-out at once.
  Clock::time_point sent;
  std::int64_t sentWall = 0;
  if (SendAllUntil(fd, frame, deadline, &sent, &sentWall) == Io::TimedOut) {
    exchange.result = Exchange::Result::TimedOut;
    return exchange;
  }
  pauseHere();
  std::optional<std::int64_t> arrived;
  char lengthField[kFrameLengthDigits];
  const Io length = ReceiveAllUntil(fd, lengthField, sizeof lengthField, deadline, &arrived);
  pauseHere();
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
    if (const Io io = ReceiveAllUntil(fd, body.data() + have, piece, deadline, &arrived);
        io != Io::Done) {
      body.clear();
      exchange.result = ResultOf(io);
      return exchange;
    }
  }
  if (arrived) {
    // When the system noted the last piece of the response: the server's time to the
    // microsecond, however long the tester paused before it read.
    exchange.serverMicros = std::max<std::int64_t>(0, *arrived - sentWall);
  } else {
    // A socket without arrival notes: the whole wait less the tester's pauses, which reads
    // short when the answer came during a pause.
    exchange.serverMicros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent - pauses)
               .count());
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

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace corvane
