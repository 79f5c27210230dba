// The least a client of the server can do: the same conversation as the tester's users (one
// connection each, opened before any user starts; CONNECT, the requests with their pauses,
// DISCONNECT), with nothing recorded. The runner benchmark sets the tester against it.
//
//   bench_raw_client PORT USERS ITERATIONS PAUSE_MS MESSAGE...
//
// Every message is sent in order in every iteration. Prints the number of answered requests.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench_raw_client PORT USERS ITERATIONS PAUSE_MS MESSAGE...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int users = std::atoi(argv[2]);
  const int iterations = std::atoi(argv[3]);
  const auto pause = std::chrono::microseconds(std::atol(argv[4]) * 1000);
  const std::vector<std::string> messages(argv + 5, argv + argc);
  const Resolution host = ResolveHost("127.0.0.1");
  std::vector<int> sockets;
  for (int u = 0; u < users; ++u) {
    const Opening opening = OpenConnection(host.addresses, static_cast<std::uint16_t>(port));
    if (opening.result != Opening::Result::Connected) {
      std::fprintf(stderr, "bench_raw_client: cannot connect\n");
      return 3;
    }
    sockets.push_back(opening.fd);
  }
  std::atomic<long> answered{0};
  std::vector<std::thread> threads;
  threads.reserve(sockets.size());
  for (int fd : sockets) {
    threads.emplace_back([&, fd] {
      ControlExchange(fd, kConnectFrame);
      for (int i = 0; i < iterations; ++i) {
        for (const std::string& message : messages) {
          if (!RequestExchange(fd, message, pause)) return;
          answered.fetch_add(1, std::memory_order_relaxed);
        }
      }
      ControlExchange(fd, kDisconnectFrame);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int fd : sockets) CloseSocket(fd);
  std::printf("%ld\n", answered.load());
  return 0;
}
