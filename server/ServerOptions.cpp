#include "ServerOptions.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace brennix {
namespace {

template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

bool ParseDelay(const std::string& text, ServerOptions& options) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(text, options.delayMinMs)) return false;
    options.delayMaxMs = options.delayMinMs;
    return true;
  }
  return ParseNumber(text.substr(0, dash), options.delayMinMs) &&
         ParseNumber(text.substr(dash + 1), options.delayMaxMs) &&
         options.delayMinMs <= options.delayMaxMs;
}

// A size in bytes: digits, optionally followed by K, M or G for KiB, MiB or GiB. Zero and sizes
// past `largest` are refused.
bool ParseSize(const std::string& text, std::size_t largest, std::size_t& size) {
  constexpr std::string_view kUnits = "KMG";
  std::string digits = text;
  unsigned shift = 0;
  const auto unit = digits.empty() ? std::string_view::npos
                                   : kUnits.find(static_cast<char>(std::toupper(digits.back())));
  if (unit != std::string_view::npos) {
    shift = 10 * static_cast<unsigned>(unit + 1);
    digits.pop_back();
  }
  std::uint64_t value = 0;
  if (!ParseNumber(digits, value) || value == 0 || value > (largest >> shift)) return false;
  size = static_cast<std::size_t>(value << shift);
  return true;
}

ParsedCommandLine UsageError(const std::string& text) {
  return {std::nullopt, "Brennix: " + text + "\nTry 'Brennix --help' for the options.\n", 2};
}

}  // namespace

std::string UsageText() {
  return R"(Usage: Brennix [OPTION]...
Demo message server for the Corvane Stress Tester. It answers CONNECT and DISCONNECT control
frames and the carrier requests RATE, SHIP, PSHP, CSHP, VOID, CLOS, LABL, UPLD, STKA, TINT,
BOLA, INVC, DPRN and GLBL with plausible responses ("ERRCODE|000|..."); any other request type
gets "ERRCODE|502|". SHIP and LABL responses carry a ZPL label in the element LabelData.

Options:
  --address A          IPv4 or IPv6 address to listen on (default 127.0.0.1; see below);
                       an IPv6 address such as ::1 is listened on for IPv6 only
  --port P             TCP port to listen on (default 1200; 0 picks a free port)
  --delay-ms N         hold every response back N milliseconds
  --delay-ms MIN-MAX   hold every response back a random time between MIN and MAX ms;
                       other connections are served meanwhile, and the responses of one
                       connection keep the order of its requests
  --stall-every N      every Nth carrier request read, on all connections together (CONNECT
                       and DISCONNECT not counted), begins a stall: for --stall-ms no
                       response goes out on any connection (N from 1 to 2147483647)
  --stall-ms M         how long a stall lasts (1 to 3600000 ms); it and --stall-every are
                       given together. Meanwhile the server goes on reading and counting
                       requests, accepting connections and answering its control endpoint;
                       what it holds back (control replies too, and the answer to the
                       request that began the stall) goes out when the stall ends, in the
                       order of each connection's requests and none before its --delay-ms
                       is up. A stall begun during another lasts until M ms after its own
                       start
  --error-rate PCT     answer that percentage of known requests with
                       "ERRCODE|301|ERRDESC|Carrier system unavailable|" (default 0)
  --seed N             seed for the random delays and errors, to repeat a run exactly
  --label FILE         ZPL label to send as LabelData (default: the built-in demo label);
                       it must hold ^XA...^XZ and no "|"
  --control PATH       path of the control endpoint (default: "Brennix" in
                       $XDG_RUNTIME_DIR, else in $TMPDIR, else in /tmp)
  --no-control         do not open a control endpoint
  --quiet              print nothing but the listening line and errors
  --max-request SIZE   largest request body accepted (default 16M); a length field that
                       promises more closes that connection at once, as a malformed frame
                       does, so no frame ever takes more memory than this
  --max-output SIZE    responses one connection may have waiting (unsent, or held back by
                       --delay-ms or a stall) before the server stops reading its requests;
                       reading goes on once the peer has taken enough of them (default 4M)
  --max-memory SIZE    what all connections together may hold (unfinished frames, requests
                       read but not yet answered, waiting responses); past it, the connection
                       holding the most is closed, and again until the total is below it
                       (default 256M)
  --idle-timeout-ms N  close a connection once it has sent nothing and taken none of its
                       responses for N ms, unless a response is still held back for it
                       (default 0: never)
  --help               show this text and exit

SIZE is a number of bytes, or of KiB, MiB or GiB with the suffix K, M or G (for example 512K).

The first line on standard output is "Brennix listening on ADDRESS:PORT", with the port the
server actually listens on (an IPv6 address in brackets: "[::1]:1200"). SIGINT or SIGTERM stops the server and removes its endpoint.

Without --address the server also listens, on the same port, on every loopback address
(127.0.0.0/8) that this computer's host name resolves to, such as the 127.0.1.1 of a stock
Debian, since that is where the tester connects by default. It never listens on an address
outside 127.0.0.0/8 unless --address names one.

A peer that half-closes its connection after its requests still gets every response, including
those held back by --delay-ms or a stall; the server closes the connection once all are
written. When the process runs out of descriptors, the server stops accepting for a moment and
says so once, and once more when it accepts again.

Control endpoint: a Unix-domain stream socket, readable and writable only by its owner, that
takes one decimal command per line and answers one line:
  1000   make sure the server is serving (re-opens a closed TCP listener on the same port);
         answer "READY ADDRESS:PORT"
  1001   close the TCP listener, keep serving open connections; answer "STOPPED ADDRESS:PORT"
  other  answer "ERROR unknown command"
A control client that lets more than 64 KiB of replies wait is not read from until it has taken
them.
)";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--help" || name == "-h") return {std::nullopt, UsageText(), 0};
    if (name == "--no-control") {
      options.control = false;
      continue;
    }
    if (name == "--quiet") {
      options.quiet = true;
      continue;
    }
    const bool takesValue =
        name == "--address" || name == "--port" || name == "--delay-ms" || name == "--error-rate" ||
        name == "--seed" || name == "--label" || name == "--control" || name == "--max-request" ||
        name == "--max-output" || name == "--max-memory" || name == "--idle-timeout-ms" ||
        name == "--stall-every" || name == "--stall-ms";
    if (!takesValue) return UsageError("unknown option '" + name + "'");
    if (i + 1 >= arguments.size()) return UsageError("option '" + name + "' needs a value");
    const std::string& value = arguments[++i];

    if (name == "--address") {
      in_addr parsed{};
      in6_addr parsed6{};
      if (::inet_pton(AF_INET, value.c_str(), &parsed) != 1 &&
          ::inet_pton(AF_INET6, value.c_str(), &parsed6) != 1)
        return UsageError("'" + value + "' is neither an IPv4 nor an IPv6 address");
      options.address = value;
      options.hostNameAddresses = false;
    } else if (name == "--port") {
      if (!ParseNumber(value, options.port))
        return UsageError("port '" + value + "' is not a number from 0 to 65535");
    } else if (name == "--delay-ms") {
      if (!ParseDelay(value, options))
        return UsageError("delay '" + value + "' is neither N nor MIN-MAX milliseconds");
    } else if (name == "--error-rate") {
      double rate = 0;
      if (!ParseNumber(value, rate) || !std::isfinite(rate) || rate < 0 || rate > 100)
        return UsageError("error rate '" + value + "' is not a percentage from 0 to 100");
      options.errorRate = rate;
    } else if (name == "--seed") {
      std::uint64_t seed = 0;
      if (!ParseNumber(value, seed)) return UsageError("seed '" + value + "' is not a number");
      options.seed = seed;
    } else if (name == "--label") {
      options.labelFile = value;
    } else if (name == "--control") {
      if (value.empty()) return UsageError("the control endpoint path is empty");
      options.controlPath = value;
    } else if (name == "--max-request") {
      if (!ParseSize(value, kLargestFramableBody, options.maxRequestBytes))
        return UsageError("request size '" + value + "' is not a size from 1 byte to " +
                          std::to_string(kLargestFramableBody) + " bytes");
    } else if (name == "--max-output" || name == "--max-memory") {
      std::size_t& size = name == "--max-output" ? options.maxOutputBytes : options.maxMemoryBytes;
      if (!ParseSize(value, std::numeric_limits<std::size_t>::max() / 2, size))
        return UsageError("size '" + value +
                          "' is not a number of bytes, KiB (K), MiB (M) or "
                          "GiB (G) above 0");
    } else if (name == "--idle-timeout-ms") {
      if (!ParseNumber(value, options.idleTimeoutMs))
        return UsageError("idle time-out '" + value + "' is not a number of milliseconds");
    } else if (name == "--stall-every") {
      if (!ParseNumber(value, options.stallEvery) || options.stallEvery == 0 ||
          options.stallEvery > kLargestStallEvery)
        return UsageError("stall interval '" + value + "' is not a number of requests from 1 to " +
                          std::to_string(kLargestStallEvery));
    } else if (name == "--stall-ms") {
      if (!ParseNumber(value, options.stallMs) || options.stallMs == 0 ||
          options.stallMs > kLargestStallMs)
        return UsageError("stall time '" + value + "' is not a number of milliseconds from 1 to " +
                          std::to_string(kLargestStallMs));
    }
  }
  // A stall needs both how often and how long; neither has a default.
  if ((options.stallEvery == 0) != (options.stallMs == 0))
    return UsageError(options.stallEvery == 0 ? "option '--stall-ms' needs '--stall-every' too"
                                              : "option '--stall-every' needs '--stall-ms' too");
  return {options, "", 0};
}

}  // namespace brennix
