// Where Brennix listens: on its default address it also listens where the tester's default
// host, this computer's host name, leads, as long as that is a loopback address, and nowhere
// outside 127.0.0.0/8.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "BrennixProcess.h"
#include "protocol/Connection.h"

namespace brennix::test {
namespace {

bool IsLoopback(const std::string& endpoint) {
  return endpoint.rfind("127.", 0) == 0;
}

std::string Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Every IPv4 address the name resolves to.
std::vector<std::string> ResolveAll(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
    addresses.push_back(Text(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr));
  ::freeaddrinfo(found);
  return addresses;
}

// An IPv4 address of this computer outside 127.0.0.0/8, or empty when it has none.
std::string OutsideAddress() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  std::string found;
  for (const ifaddrs* i = interfaces; i != nullptr && found.empty(); i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
      const std::string text = Text(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
      if (!IsLoopback(text)) found = text;
    }
  ::freeifaddrs(interfaces);
  return found;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

void ExpectAnsweredAt(const std::string& address, std::uint16_t port) {
  SCOPED_TRACE(address);
  TestClient client(port, address);
  ASSERT_TRUE(client.connected());
  const auto response = client.Request("RATE|CARRIER|HERE|");
  ASSERT_TRUE(response);
  EXPECT_EQ(ElementValue(*response, "CARRIER"), "HERE");
}

TEST(ListenAddressesTest, TheTestersDefaultHostMeetsTheServerAndNothingOutsideLoopbackDoes) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  TempDir runtime;
  BrennixProcess server({"--port", "0", "--no-control"}, runtime.path());
  ASSERT_TRUE(server.started()) << server.firstLine();
  const std::string port = ":" + std::to_string(server.port());

  const std::vector<std::string> listening = ListeningEndpoints(server.pid());
  for (const std::string& endpoint : listening) EXPECT_TRUE(IsLoopback(endpoint)) << endpoint;
  EXPECT_NE(std::find(listening.begin(), listening.end(), "127.0.0.1" + port), listening.end());
  // The tester tries the addresses of the host name in turn; every IPv4 loopback address among
  // them is served.
  const corvane::Resolution testersAddresses = corvane::ResolveHost(name);
  ASSERT_FALSE(testersAddresses.addresses.empty()) << name << ": " << testersAddresses.error;
  for (const corvane::HostAddress& address : testersAddresses.addresses) {
    const std::string text = corvane::AddressText(address);
    if (address.family() == AF_INET && IsLoopback(text)) ExpectAnsweredAt(text, server.port());
  }
  for (const std::string& address : ResolveAll(name)) {
    if (!IsLoopback(address)) continue;
    EXPECT_NE(std::find(listening.begin(), listening.end(), address + port), listening.end());
    ExpectAnsweredAt(address, server.port());
  }

  // An address given on the command line is the only one.
  BrennixProcess chosen({"--port", "0", "--no-control", "--address", "127.0.0.1"}, runtime.path());
  ASSERT_TRUE(chosen.started());
  EXPECT_EQ(ListeningEndpoints(chosen.pid()),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(chosen.port())});
}

TEST(ListenAddressesTest, AnIpv6AddressIsListenedOnAloneAndNamedInBrackets) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool haveIpv6 =
      probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) ::close(probe);
  if (!haveIpv6) GTEST_SKIP() << "this system has no IPv6 loopback address ::1";

  TempDir runtime;
  BrennixProcess server({"--port", "0", "--no-control", "--address", "::1"}, runtime.path());
  ASSERT_TRUE(server.started()) << server.firstLine() << server.Stderr();
  const std::string endpoint = "[::1]:" + std::to_string(server.port());
  EXPECT_EQ(server.firstLine(), "Brennix listening on " + endpoint);
  EXPECT_EQ(ListeningEndpoints(server.pid()), std::vector<std::string>{endpoint});
  ExpectAnsweredAt("::1", server.port());

  // What is neither kind of address is refused, and the help says both are taken.
  const auto [status, output] = RunBrennix({"--address", "::1::1"});
  EXPECT_EQ(status, 2);
  EXPECT_NE(output.find("'::1::1' is neither an IPv4 nor an IPv6 address"), std::string::npos)
      << output;
  EXPECT_NE(RunBrennix({"--help"}).second.find("IPv4 or IPv6 address to listen on"),
            std::string::npos);
}

// Host names as other computers have them, each given to the server through a host name and
// /etc/hosts of its own.
TEST(ListenAddressesTest, HostNamesThatLeadIntoLoopbackAreServedAndOthersAreNot) {
  if (!CanSetChildHostName())
    GTEST_SKIP() << "this system gives a child no host name and /etc/hosts of its own";
  const std::string outside = OutsideAddress();
  struct Case {
    const char* what;
    std::string hosts;                   // the /etc/hosts the server sees
    std::vector<std::string> addresses;  // where it must listen, besides 127.0.0.1
  };
  std::vector<Case> cases = {
      {"a stock Debian desktop",
       "127.0.0.1 localhost\n127.0.1.1 desk.example desk\n",
       {"127.0.1.1"}},
      {"two loopback addresses", "127.0.1.1 desk\n127.0.2.2 desk\n", {"127.0.1.1", "127.0.2.2"}},
      {"the usual loopback address", "127.0.0.1 localhost desk\n", {}},
  };
  // An address this computer really has, so a server that wrongly tried could listen there.
  if (!outside.empty())
    cases.push_back(
        {"an address outside loopback", outside + " desk\n127.0.1.1 desk\n", {"127.0.1.1"}});

  TempDir runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSetup setup;
    setup.hostName = "desk";
    setup.hostsFile = runtime.path() + "/hosts";
    std::ofstream(setup.hostsFile, std::ios::trunc) << c.hosts;
    BrennixProcess server({"--port", "0", "--no-control"}, runtime.path(), setup);
    ASSERT_TRUE(server.started()) << server.firstLine() << server.Stderr();
    const std::string port = ":" + std::to_string(server.port());
    std::vector<std::string> expected = {"127.0.0.1" + port};
    for (const std::string& address : c.addresses) expected.push_back(address + port);
    EXPECT_EQ(Sorted(ListeningEndpoints(server.pid())), Sorted(expected));
    for (const std::string& address : c.addresses) ExpectAnsweredAt(address, server.port());
  }
}

}  // namespace
}  // namespace brennix::test
