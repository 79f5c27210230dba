// The TCP side of the demo server: the listeners and every tester connection, their frames,
// their responses, the delays and stalls the responses are held back by, and the limits that keep
// a peer from exhausting the server.
#pragma once

#include <cstddef>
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
  // Further addresses listened on with the same port (the loopback addresses of the host name).
  std::vector<std::string> alsoAddresses;
  std::uint16_t port = 0;
  unsigned delayMinMs = 0;
  unsigned delayMaxMs = 0;
  // Each time the carrier requests read (all connections together) reach a multiple of
  // stallEvery, no response goes out for stallMs ms; 0: never.
  std::uint32_t stallEvery = 0;
  unsigned stallMs = 0;
  std::size_t maxRequestBytes = 0;  // largest request body
  std::size_t maxOutputBytes = 0;   // responses owed to one peer before it is not read from
  std::size_t maxMemoryBytes = 0;   // what all connections together may hold
  unsigned idleTimeoutMs = 0;       // 0: never close a connection for being idle
  bool quiet = false;
};

class TcpServer : public IoHandler, public TimerHandler {
 public:
  TcpServer(EventLoop& loop, Responder& responder, std::mt19937_64& random,
            TcpServerSettings settings);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Opens the listeners that are not open. False when the one on the main address fails, with
  // the reason in error(); a further address that cannot be listened on is reported on stderr
  // and left out. Once a port has been bound, later re-openings use that same port.
  bool Listen();
  // Closes the listeners; open connections keep being served.
  void StopListening();
  bool listening() const { return listeners_.front().fd >= 0; }
  const std::string& error() const { return error_; }
  // "ADDRESS:PORT" of the main listener (the port chosen by the system when 0 was asked for),
  // an IPv6 address in brackets: "[::1]:1200".
  std::string Endpoint() const;
  // "ADDRESS:PORT" of each further listener that is open.
  std::vector<std::string> FurtherEndpoints() const;

  std::uint64_t connectionsAccepted() const { return accepted_; }
  std::uint64_t requestsAnswered() const { return answered_; }

  void OnIo(int fd, std::uint32_t events) override;
  void OnTimer(std::uint64_t token) override;

 private:
  struct Listener {
    std::string address;
    int fd = -1;
  };
  struct Held {  // a response waiting for its delay, or a stall, to pass
    EventLoop::Clock::time_point due;
    std::string bytes;
  };
  struct Connection {
    int fd = -1;
    std::uint64_t serial = 0;  // tells a timer whether its connection still exists
    // Bytes read but not answered yet: the start of a frame whose rest has not arrived, or
    // frames that wait until the peer has taken enough of its responses.
    std::string in;
    std::string out;  // bytes the socket has not taken yet, from outSent on
    std::size_t outSent = 0;
    std::vector<Held> held;  // delayed responses in request order, from heldHead on
    std::size_t heldHead = 0;
    std::size_t heldBytes = 0;  // what the held responses from heldHead on take
    std::uint32_t events = 0;   // what the loop watches for this connection
    bool peerClosed = false;    // end of stream read: closes once everything owed is written
    EventLoop::Clock::time_point lastActivity;  // bytes received, taken or released
    std::size_t footprint = 0;  // memory counted against the bound on all connections
  };
  // Why answering the frames of a buffer stopped.
  enum class FramesEnd { NeedMore, OutputFull, Malformed, Oversized };

  bool OpenListener(Listener& listener);
  void Accept(int listenFd);
  void PauseAccepting(int error);
  bool Read(Connection& c);
  FramesEnd AnswerFrames(Connection& c, std::string_view data, std::size_t& consumed,
                         std::string& out);
  bool AnswerWaitingInput(Connection& c);
  bool Survives(Connection& c, FramesEnd end);
  void Emit(Connection& c, bool isRequest, std::string_view requestBody, std::string& out);
  bool ReleaseDue(Connection& c);
  void CheckIdle(Connection& c);
  bool Flush(Connection& c, std::string& pending);
  void Settle(Connection& c);
  void UpdateInterest(Connection& c);
  void Account(Connection& c);
  void EnforceMemoryBound();
  void Close(Connection& c);
  unsigned NextDelayMs();
  static std::size_t Unsent(const Connection& c) { return c.out.size() - c.outSent; }
  static std::size_t Owed(const Connection& c) { return Unsent(c) + c.heldBytes; }

  EventLoop& loop_;
  Responder& responder_;
  std::mt19937_64& random_;
  TcpServerSettings settings_;
  std::uniform_int_distribution<unsigned> delay_;
  std::vector<Listener> listeners_;    // the main address first
  bool acceptPaused_ = false;          // the listeners are not watched for a moment
  bool descriptorsExhausted_ = false;  // the last round of accepts ran out of descriptors
  std::string error_;
  std::vector<std::unique_ptr<Connection>> connections_;  // indexed by descriptor
  std::uint64_t nextSerial_ = 1;
  std::uint64_t accepted_ = 0;
  std::uint64_t answered_ = 0;
  // The end of the latest stall: while it is ahead, no response goes out on any connection.
  EventLoop::Clock::time_point stallEnd_{};
  std::size_t memoryInUse_ = 0;  // the footprints of all connections
  std::vector<char> readBuffer_;
  std::string scratch_;  // responses of one read, written straight from here when possible
};

}  // namespace brennix
