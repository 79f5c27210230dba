// The TCP side of the demo server: the listener and every tester connection, their frames,
// their responses and the delays the responses are held back by.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "Responder.h"

namespace brennix {

struct TcpServerSettings {
  std::string address;
  std::uint16_t port = 0;
  unsigned delayMinMs = 0;
  unsigned delayMaxMs = 0;
  bool quiet = false;
};

class TcpServer : public IoHandler, public TimerHandler {
 public:
  TcpServer(EventLoop& loop, Responder& responder, std::mt19937_64& random,
            TcpServerSettings settings);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Opens the listener unless it is open; on failure the reason is in error(). Once a port
  // has been bound, later re-openings use that same port.
  bool Listen();
  // Closes the listener; open connections keep being served.
  void StopListening();
  bool listening() const { return listenFd_ >= 0; }
  const std::string& error() const { return error_; }
  // "ADDRESS:PORT" of the listener (the port chosen by the system when 0 was asked for).
  std::string Endpoint() const;

  std::uint64_t connectionsAccepted() const { return accepted_; }
  std::uint64_t requestsAnswered() const { return answered_; }

  void OnIo(int fd, std::uint32_t events) override;
  void OnTimer(std::uint64_t token) override;

 private:
  struct Held {  // a response waiting for its delay to pass
    EventLoop::Clock::time_point due;
    std::string bytes;
  };
  struct Connection {
    int fd = -1;
    std::uint64_t serial = 0;   // tells a timer whether its connection still exists
    std::string in;             // the start of a frame whose rest has not arrived
    std::string out;            // bytes the socket has not taken yet, from outSent on
    std::size_t outSent = 0;
    std::vector<Held> held;     // delayed responses in request order, from heldHead on
    std::size_t heldHead = 0;
    std::uint32_t events = 0;   // what the loop watches for this connection
  };

  void Accept();
  void OnReadable(Connection& c);
  // Answers the complete frames at the start of `data` into `out`, counting the bytes they
  // took in `consumed`; false when a malformed frame was met.
  bool HandleFrames(Connection& c, std::string_view data, std::size_t& consumed,
                    std::string& out);
  void Emit(Connection& c, bool isRequest, std::string_view requestBody, std::string& out);
  void ReleaseDue(Connection& c);
  bool Flush(Connection& c, std::string& pending);
  void UpdateInterest(Connection& c);
  void Close(Connection& c);
  unsigned NextDelayMs();

  EventLoop& loop_;
  Responder& responder_;
  std::mt19937_64& random_;
  TcpServerSettings settings_;
  std::uniform_int_distribution<unsigned> delay_;
  int listenFd_ = -1;
  bool acceptPaused_ = false;
  std::string error_;
  std::vector<std::unique_ptr<Connection>> connections_;  // indexed by descriptor
  std::uint64_t nextSerial_ = 1;
  std::uint64_t accepted_ = 0;
  std::uint64_t answered_ = 0;
  std::vector<char> readBuffer_;
  std::string scratch_;  // responses of one read, written straight from here when possible
};

}  // namespace brennix
