// A loopback TCP server for tests: every accepted connection is handed to a script that plays
// the server's side byte by byte, so tests can split frames, stall or hang up where they like.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();

  int port() const { return port_; }
  int acceptedConnections() const { return accepted_.load(); }
  // Shuts every accepted connection down (wakes scripts blocked in reads).
  void hangUpAll();
  // Closes the listening socket soon (any thread, a script too): later connects are refused,
  // connections already accepted go on.
  void stopAccepting() { closeListener_ = true; }

  // Helpers for scripts.
  static bool readExactly(int fd, std::string& out, std::size_t size);
  // Reads one frame with a length field of `digits` characters; false on end of stream.
  static bool readFrame(int fd, std::size_t digits, std::string& body);
  // Reads one frame of either kind (4-digit control or 8-digit request).
  static bool readAnyFrame(int fd, std::string& body);
  static void writeAll(int fd, const std::string& bytes);
  static std::string responseFrame(const std::string& body);
  // A script that answers CONNECT, reads one request and never answers it: a server that keeps
  // users blocked in a read. `waiting` counts the connections that have reached that point.
  static Script AnswerNothing(std::atomic<int>& waiting);

 private:
  void acceptLoop();

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closeListener_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptThread_;
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
};

}  // namespace corvane::test
