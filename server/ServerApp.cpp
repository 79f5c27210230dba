#include "ServerApp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ControlListener.h"
#include "DemoLabel.h"
#include "EventLoop.h"
#include "Responder.h"
#include "TcpServer.h"
#include "protocol/ControlEndpoint.h"

namespace brennix {
namespace {

// Thousands of simultaneous testers each hold a descriptor; take all the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The loopback addresses (127.0.0.0/8) this computer's host name resolves to, in the order the
// resolver gives them: where the tester connects when its host is left at its default. A name
// that resolves to nothing, or to addresses outside 127.0.0.0/8 only, gives none.
std::vector<std::string> HostNameLoopbackAddresses(std::string& hostName) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  hostName = name;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) != 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

// The label sent as LabelData: the file given, or the demo label built into the program.
std::optional<std::string> LoadLabel(const std::string& file, std::string& error) {
  if (file.empty()) return std::string(kBuiltInLabel, kBuiltInLabelSize);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read the label file " + file;
    return std::nullopt;
  }
  std::string label((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The label travels as one element value, which a "|" would cut short.
  if (label.find('|') != std::string::npos) {
    error = "the label file " + file + " contains \"|\", which would end the LabelData element";
    return std::nullopt;
  }
  if (label.find('\0') != std::string::npos) {
    error = "the label file " + file + " contains a zero byte, which would end the response text";
    return std::nullopt;
  }
  if (label.find("^XA") == std::string::npos || label.find("^XZ") == std::string::npos) {
    error = "the label file " + file + " holds no ^XA...^XZ label";
    return std::nullopt;
  }
  return label;
}

}  // namespace

int RunServer(const ServerOptions& options) {
  RaiseDescriptorLimit();
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::optional<std::string> label = LoadLabel(options.labelFile, error);
  if (!label) {
    std::fprintf(stderr, "Brennix: %s\n", error.c_str());
    return 1;
  }

  std::mt19937_64 random(options.seed ? *options.seed : std::random_device{}());
  EventLoop loop;
  if (!loop.ok()) {
    std::fprintf(stderr, "Brennix: cannot set up the event loop\n");
    return 1;
  }
  Responder responder(std::move(*label), options.errorRate, random);
  TcpServerSettings settings;
  settings.address = options.address;
  std::string hostName;
  if (options.hostNameAddresses) settings.alsoAddresses = HostNameLoopbackAddresses(hostName);
  settings.port = options.port;
  settings.delayMinMs = options.delayMinMs;
  settings.delayMaxMs = options.delayMaxMs;
  settings.stallEvery = options.stallEvery;
  settings.stallMs = options.stallMs;
  settings.maxRequestBytes = options.maxRequestBytes;
  settings.maxOutputBytes = options.maxOutputBytes;
  settings.maxMemoryBytes = options.maxMemoryBytes;
  settings.idleTimeoutMs = options.idleTimeoutMs;
  settings.quiet = options.quiet;
  TcpServer server(loop, responder, random, std::move(settings));
  if (!server.Listen()) {
    std::fprintf(stderr, "Brennix: %s\n", server.error().c_str());
    return 1;
  }

  ControlListener control(
      loop,
      [&server](int command) -> std::optional<std::string> {
        switch (command) {
          case corvane::kControlCommandEnsureServing:
            if (!server.Listen()) return "ERROR " + server.error();
            return "READY " + server.Endpoint();
          case corvane::kControlCommandStopListening:
            server.StopListening();
            return "STOPPED " + server.Endpoint();
          default:
            return std::nullopt;
        }
      },
      options.quiet);
  if (options.control) {
    const std::string path =
        options.controlPath.empty() ? corvane::ControlEndpointPath() : options.controlPath;
    switch (control.Open(path, error)) {
      case ControlListener::OpenResult::Opened:
        if (!options.quiet) std::fprintf(stderr, "Brennix: control endpoint %s\n", path.c_str());
        break;
      case ControlListener::OpenResult::HeldByAnotherServer:
        std::fprintf(stderr,
                     "Brennix: another server holds the control endpoint %s; serving TCP "
                     "without it\n",
                     path.c_str());
        break;
      case ControlListener::OpenResult::Failed:
        std::fprintf(stderr, "Brennix: no control endpoint (%s); serving TCP without it\n",
                     error.c_str());
        break;
    }
  }

  std::printf("Brennix listening on %s\n", server.Endpoint().c_str());
  std::fflush(stdout);
  if (!options.quiet)
    for (const std::string& endpoint : server.FurtherEndpoints())
      std::fprintf(stderr, "Brennix: also listening on %s, an address of the host name %s\n",
                   endpoint.c_str(), hostName.c_str());

  const bool clean = loop.Run();
  control.Close();
  if (!options.quiet)
    std::fprintf(stderr, "Brennix: stopped after %llu connections and %llu requests\n",
                 static_cast<unsigned long long>(server.connectionsAccepted()),
                 static_cast<unsigned long long>(server.requestsAnswered()));
  return clean ? 0 : 1;
}

}  // namespace brennix
