// TCP connections to the Corvane server over POSIX sockets: resolving, connecting, and blocking
// exchanges for callers that keep a thread per connection (the benchmarks' reference client).
// The tester's own virtual users exchange the same frames on event loops (engine/VirtualUser).
// No time-outs are set unless asked for: a server that neither answers nor closes keeps the
// caller waiting until the socket is shut down, which wakes a thread blocked in a read.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One address of a host, in the form the socket calls take it; the port is set when connecting.
struct HostAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// What a host name, fully qualified name, dotted IPv4 address or IPv6 address resolves to.
struct Resolution {
  // Every address, IPv6 and IPv4 alike, in the order the resolver gives them (which is the
  // system's order of preference); empty when the name does not resolve. The "no address"
  // value 255.255.255.255 is never among them.
  std::vector<HostAddress> addresses;
  // Why there is no address: the resolver's reason ("Name or service not known").
  std::string error;
};
Resolution ResolveHost(const std::string& host);

// Whether the address is this computer's own: a loopback address, or one of its interfaces'.
bool IsOnThisComputer(const HostAddress& address);

// The address as text, without a port: "127.0.0.1", "::1".
std::string AddressText(const HostAddress& address);

// "HOST:PORT", an IPv6 address in brackets: "127.0.0.1:1200", "[::1]:1200".
std::string HostPortText(const std::string& host, int port);
// Why a run could not connect: "cannot resolve HOST: REASON", where the reason is the
// resolver's, and "cannot reach HOST:PORT (REASON)", where it is the system's text for `error`
// (an errno value, "Connection refused").
std::string CannotResolveText(const std::string& host, const std::string& reason);
std::string CannotReachText(const std::string& host, int port, int error);

// A new TCP stream socket of the address family (AF_INET or AF_INET6), or -1 with errno set.
// The socket notes the arrival time of what it receives (SO_TIMESTAMPNS), which ExchangeRequest
// uses to time the server.
// With `nonBlocking`, the socket's calls never wait (for an event loop).
int CreateTcpSocket(int family, bool nonBlocking = false);

// Connects a created socket of the address's family; false when refused or unreachable, with
// errno saying why (the socket stays open).
bool ConnectSocket(int fd, const HostAddress& address, std::uint16_t port);

// Connects a created socket, giving up as soon as `stop` is requested (a server whose backlog is
// full may leave a connect waiting for minutes); false when refused, unreachable or stopped,
// with errno saying why (ETIMEDOUT once the limit has passed, ECANCELED when stopped). The
// socket stays open and blocking either way, unless it was made `nonBlocking`, which it stays.
// A non-zero `limit` gives up once that time has passed.
bool ConnectSocket(int fd, const HostAddress& address, std::uint16_t port,
                   const std::stop_token& stop,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(0),
                   bool nonBlocking = false);

// How opening a connection to a host ended.
struct Opening {
  enum class Result {
    Connected,    // `fd` is the connected socket, blocking
    NoSocket,     // the system refused a socket; `error` says why (EMFILE, ENFILE, ...)
    Unreachable,  // every address refused, was unreachable or took too long; `error` is the
                  // last address's reason
    Stopped,      // a stop was requested
  };
  Result result = Result::Unreachable;
  int fd = -1;
  int error = 0;
};

// Opens a connection to the first of the addresses that takes one, trying each in turn, in
// their order, with a socket of its family; a family the system has no sockets for counts as an
// unreachable address. The time limit (zero: none) applies to each address on its own, so that
// an address that swallows connects does not use up the time of the next one. A stop request
// ends the attempt at once.
//
// `adopt`, when given, sees each socket before its connect begins (where another thread can
// shut it down to wake the connect) and returns false when the attempt is to stop; `drop` then
// sees every socket that did not connect just before it is closed. With `nonBlocking` the
// connected socket is non-blocking, for an event loop; else it blocks.
Opening OpenConnection(const std::vector<HostAddress>& addresses, std::uint16_t port,
                       const std::stop_token& stop = {},
                       std::chrono::milliseconds limit = std::chrono::milliseconds(0),
                       const std::function<bool(int)>& adopt = {},
                       const std::function<void(int)>& drop = {}, bool nonBlocking = false);

// How a CONNECT or DISCONNECT exchange ended.
enum class ControlResult {
  Done,      // the reply was read whole
  Broken,    // the connection failed or closed first; the next exchange fails the same way
  TimedOut,  // the limit passed first: a reply may still come, and it belongs to no request
};

// Sends a CONNECT or DISCONNECT frame and consumes the 4-digit control reply, however the
// network splits it, within `limit` (zero: as long as it takes).
ControlResult ControlExchange(int fd, std::string_view frame,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// Sends a request frame for the message text and returns the response text (the body up to
// its first zero byte), or nothing when the connection fails or closes before the whole
// response has arrived. The pause is taken after the send, after the length field and after
// the body, and is part of every measured response time.
std::optional<std::string> RequestExchange(int fd, std::string_view messageText,
                                           std::chrono::microseconds pause);

// The same exchange with a time limit (zero: none) and an account of how it ended. The buffer
// for the body grows as its bytes arrive, whatever the length field promises.
//
// The limit measures waiting for the server: the tester's own pauses are not counted in it.
// `serverMicros` runs from the moment the request's last bytes were handed to the network (the
// start of the send call that took them) to the moment the system noted the arrival of the
// response's last piece, even when that happened during a pause, and so holds none of the
// tester's pauses. It needs a socket made by CreateTcpSocket, which asks the system for those
// notes; on another socket it is the wait less the pauses, short when an answer came during one.
struct Exchange {
  enum class Result {
    Answered,  // `response` holds the response text
    Broken,    // the connection failed or closed before the whole response had arrived
    TimedOut,  // the limit passed first
    TooLarge,  // the text does not fit a request frame; nothing was sent
  };
  Result result = Result::Broken;
  std::string response;
  std::int64_t serverMicros = -1;  // when answered: the server's time, as above
};
Exchange ExchangeRequest(int fd, std::string_view messageText, std::chrono::microseconds pause,
                         std::chrono::milliseconds limit);

// Microseconds since the epoch on the wall clock, the clock the system notes arrivals on.
std::int64_t WallMicrosNow();

// One recvmsg of up to `size` bytes with `flags`, as recvmsg returns; when it read something and
// the socket takes arrival notes (CreateTcpSocket), `arrivedWall` gets the moment the last piece
// it read had arrived, in WallMicrosNow's microseconds.
ssize_t ReceiveNotingArrival(int fd, char* buffer, std::size_t size, int flags,
                             std::optional<std::int64_t>& arrivedWall);

// Wakes every thread blocked on the socket; later calls on it fail at once.
void ShutdownSocket(int fd);

// Shuts the socket down and closes it.
void CloseSocket(int fd);

void Pause(std::chrono::microseconds pause);

}  // namespace corvane
