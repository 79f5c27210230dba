// Command-line settings of the demo server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brennix {

// Limits that keep any one peer, or all of them together, from exhausting the server.
inline constexpr std::size_t kDefaultMaxRequestBytes = 16u << 20;  // one request's body
inline constexpr std::size_t kDefaultMaxOutputBytes = 4u << 20;    // responses owed to one peer
inline constexpr std::size_t kDefaultMaxMemoryBytes = 256u << 20;  // all connections together
// Eight digits cannot frame a longer body.
inline constexpr std::size_t kLargestFramableBody = 99'999'999;
// The bounds of --stall-every (requests) and --stall-ms (an hour).
inline constexpr std::uint32_t kLargestStallEvery = 2'147'483'647;
inline constexpr unsigned kLargestStallMs = 3'600'000;

struct ServerOptions {
  std::string address = "127.0.0.1";  // IPv4 or IPv6 address the TCP listener binds to
  // Also listen, on the same port, on the loopback addresses (127.0.0.0/8) the computer's host
  // name resolves to; true until --address names an address of its own.
  bool hostNameAddresses = true;
  std::uint16_t port = 1200;          // 0 lets the system pick a free port
  unsigned delayMinMs = 0;            // each response waits a uniformly random time
  unsigned delayMaxMs = 0;            //   between these bounds (equal bounds: fixed delay)
  double errorRate = 0.0;             // percent of known requests answered with an error
  std::optional<std::uint64_t> seed;  // fixed seed for the random choices; none: random
  std::string labelFile;              // ZPL label sent as LabelData; empty: the built-in one
  std::string controlPath;            // control endpoint; empty: the user's default path
  bool control = true;                // false: no control endpoint at all
  bool quiet = false;                 // only the listening line and errors are printed
  std::size_t maxRequestBytes = kDefaultMaxRequestBytes;
  std::size_t maxOutputBytes = kDefaultMaxOutputBytes;
  std::size_t maxMemoryBytes = kDefaultMaxMemoryBytes;
  unsigned idleTimeoutMs = 0;  // 0: connections are never closed for being idle
  // Each time the carrier requests read reach a multiple of stallEvery, no response goes out
  // for stallMs ms; 0 (both): never.
  std::uint32_t stallEvery = 0;
  unsigned stallMs = 0;
};

// Outcome of reading the command line: the options, or the text to print and the exit status
// (help goes to stdout with status 0, a usage error to stderr with status 2).
struct ParsedCommandLine {
  std::optional<ServerOptions> options;
  std::string message;
  int exitStatus = 0;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace brennix
