// Local control endpoint of the demo server. The server has no window to find, so it listens on
// a Unix-domain stream socket named "Brennix" in the user's runtime folder, private to the user.
// A client writes one decimal command per line ("1000\n") and reads one reply line.
//
// Commands the demo server understands:
//   1000  make sure the server is serving (re-open the TCP listener if it was closed);
//         reply "READY <address>:<port>"
//   1001  close the TCP listener (connections already open keep being served);
//         reply "STOPPED <address>:<port>"
// Any other command is answered with "ERROR unknown command".
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace corvane {

// Command that asks a running server to make sure it accepts connections.
inline constexpr int kControlCommandEnsureServing = 1000;
// Command that makes the server stop accepting new connections until the next 1000.
inline constexpr int kControlCommandStopListening = 1001;

// Where the server's endpoint lives by default: "Brennix" in $XDG_RUNTIME_DIR, or, when that is
// unset or empty, in $TMPDIR, or else in /tmp.
std::string ControlEndpointPath();

// Where a server says it accepts connections.
struct ServerEndpoint {
  std::string host;
  int port = 0;
};

// The address of a "READY <address>:<port>" reply; nothing for any other reply, or a port
// outside 1..65535.
std::optional<ServerEndpoint> ParseReadyReply(const std::string& reply);

// Connects to the endpoint, sends the command as "<command>\n" and returns the reply line
// without its newline. Nothing when there is no endpoint (no file, nobody listening), when the
// path does not fit a socket address, when no complete reply arrives within the timeout, or
// once `stop` is requested.
std::optional<std::string> SendControlCommand(const std::string& endpointPath, int command,
                                              std::chrono::milliseconds timeout,
                                              const std::stop_token& stop = {});

}  // namespace corvane
