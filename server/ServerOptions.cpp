#include "ServerOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <limits>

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
  --address A          IPv4 address to listen on (default 127.0.0.1)
  --port P             TCP port to listen on (default 1200; 0 picks a free port)
  --delay-ms N         hold every response back N milliseconds
  --delay-ms MIN-MAX   hold every response back a random time between MIN and MAX ms;
                       other connections are served meanwhile, and the responses of one
                       connection keep the order of its requests
  --error-rate PCT     answer that percentage of known requests with
                       "ERRCODE|301|ERRDESC|Carrier system unavailable|" (default 0)
  --seed N             seed for the random delays and errors, to repeat a run exactly
  --label FILE         ZPL label to send as LabelData (default: the built-in demo label);
                       it must hold ^XA...^XZ and no "|"
  --control PATH       path of the control endpoint (default: "Brennix" in
                       $XDG_RUNTIME_DIR, else in $TMPDIR, else in /tmp)
  --no-control         do not open a control endpoint
  --quiet              print nothing but the listening line and errors
  --help               show this text and exit

The first line on standard output is "Brennix listening on ADDRESS:PORT", with the port the
server actually listens on. SIGINT or SIGTERM stops the server and removes its endpoint.

Control endpoint: a Unix-domain stream socket, readable and writable only by its owner, that
takes one decimal command per line and answers one line:
  1000   make sure the server is serving (re-opens a closed TCP listener on the same port);
         answer "READY ADDRESS:PORT"
  1001   close the TCP listener, keep serving open connections; answer "STOPPED ADDRESS:PORT"
  other  answer "ERROR unknown command"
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
    const bool takesValue = name == "--address" || name == "--port" || name == "--delay-ms" ||
                            name == "--error-rate" || name == "--seed" || name == "--label" ||
                            name == "--control";
    if (!takesValue) return UsageError("unknown option '" + name + "'");
    if (i + 1 >= arguments.size()) return UsageError("option '" + name + "' needs a value");
    const std::string& value = arguments[++i];

    if (name == "--address") {
      in_addr parsed{};
      if (::inet_pton(AF_INET, value.c_str(), &parsed) != 1)
        return UsageError("'" + value + "' is not an IPv4 address");
      options.address = value;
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
    }
  }
  return {options, "", 0};
}

}  // namespace brennix
