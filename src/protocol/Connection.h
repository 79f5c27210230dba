// Blocking TCP exchanges with the Corvane server over POSIX sockets. No time-outs are set: a
// server that neither answers nor closes keeps the caller waiting until the socket is shut down
// (which is how Abort wakes a user blocked in a read).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane {

// First IPv4 address of a host name, fully qualified name or dotted address; nothing when the
// lookup fails or gives the "no address" value 255.255.255.255.
std::optional<in_addr> ResolveHost(const std::string& host);

// A new IPv4 TCP stream socket, or -1.
int CreateTcpSocket();

// Connects a created socket; false when refused or unreachable (the socket stays open).
bool ConnectSocket(int fd, in_addr address, std::uint16_t port);

// Connects a created socket, giving up as soon as `stop` is requested (a server whose backlog is
// full may leave a connect waiting for minutes); false when refused, unreachable or stopped.
// The socket stays open and blocking either way.
// A non-zero `limit` gives up once that time has passed.
bool ConnectSocket(int fd, in_addr address, std::uint16_t port, const std::stop_token& stop,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// Sends a CONNECT or DISCONNECT frame and consumes the 4-digit control reply, however the
// network splits it. Failures are not reported: a missing or short reply is simply not read.
void ControlExchange(int fd, std::string_view frame,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// Sends a request frame for the message text and returns the response text (the body up to
// its first zero byte), or nothing when the connection fails or closes before the whole
// response has arrived. The pause is taken after the send, after the length field and after
// the body, and is part of every measured response time.
std::optional<std::string> RequestExchange(int fd, std::string_view messageText,
                                           std::chrono::microseconds pause);

// The same exchange with a time limit (zero: none) and an account of how it ended. The buffer
// for the body grows as its bytes arrive, whatever the length field promises.
struct Exchange {
  enum class Result {
    Answered,  // `response` holds the response text
    Broken,    // the connection failed or closed before the whole response had arrived
    TimedOut,  // the limit passed first
    TooLarge,  // the text does not fit a request frame; nothing was sent
  };
  Result result = Result::Broken;
  std::string response;
};
Exchange ExchangeRequest(int fd, std::string_view messageText, std::chrono::microseconds pause,
                         std::chrono::milliseconds limit);

// True when bytes that nobody asked for are already waiting to be read: a server out of step,
// which answered twice or sent something after a response. End of stream is not such a byte.
bool BytesWaiting(int fd);

// Reads exactly `size` bytes; false on error or end of stream before they all arrived.
bool ReceiveAll(int fd, char* buffer, std::size_t size);

// Writes all bytes; false on error.
bool SendAll(int fd, std::string_view bytes);

// Wakes every thread blocked on the socket; later calls on it fail at once.
void ShutdownSocket(int fd);

// Shuts the socket down and closes it.
void CloseSocket(int fd);

void Pause(std::chrono::microseconds pause);

}  // namespace corvane
