// The server's local control endpoint: a Unix-domain stream socket, private to the user, on
// which the tester finds a running server and asks it to make sure it is serving. Each line a
// client sends is one decimal command; each gets one reply line. A client that lets its replies
// pile up is not read from until it has taken them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "EventLoop.h"

namespace brennix {

class ControlListener : public IoHandler, public TimerHandler {
 public:
  // Answers a known command with its reply line (without newline), or nothing when unknown.
  using CommandHandler = std::function<std::optional<std::string>(int command)>;

  enum class OpenResult { Opened, HeldByAnotherServer, Failed };

  // Replies that may wait for one client before it is not read from any more.
  static constexpr std::size_t kMaxWaitingReplies = 64 * 1024;

  // `quiet` keeps the notes on running out of descriptors off stderr.
  ControlListener(EventLoop& loop, CommandHandler handler, bool quiet = false);
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  // Creates the endpoint at `path`, replacing a socket file that a dead server left behind.
  // When a live server answers there, that endpoint is left alone. `error` explains a failure.
  OpenResult Open(const std::string& path, std::string& error);
  // Closes the endpoint and removes its file, if the file is still the one this server made.
  void Close();

  void OnIo(int fd, std::uint32_t events) override;
  void OnTimer(std::uint64_t token) override;

 private:
  struct Client {
    std::string in;           // command lines not answered yet, the last maybe incomplete
    std::string out;          // replies the socket has not taken yet
    bool peerClosed = false;  // end of stream read: dropped once its replies are written
  };

  void Accept();
  void Serve(int fd, Client& client, std::uint32_t events);
  // Answers the complete lines of `in` while the replies waiting stay under the limit; false
  // when a line is too long to be a command.
  bool AnswerLines(Client& client);
  void Drop(int fd);

  EventLoop& loop_;
  CommandHandler handler_;
  bool quiet_ = false;
  bool acceptPaused_ = false;
  bool descriptorsExhausted_ = false;
  int listenFd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unordered_map<int, Client> clients_;
};

}  // namespace brennix
