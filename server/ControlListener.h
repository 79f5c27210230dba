// The server's local control endpoint: a Unix-domain stream socket, private to the user, on
// which the tester finds a running server and asks it to make sure it is serving. Each line a
// client sends is one decimal command; each gets one reply line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>

#include "EventLoop.h"

namespace brennix {

class ControlListener : public IoHandler {
 public:
  // Answers a known command with its reply line (without newline), or nothing when unknown.
  using CommandHandler = std::function<std::optional<std::string>(int command)>;

  enum class OpenResult { Opened, HeldByAnotherServer, Failed };

  ControlListener(EventLoop& loop, CommandHandler handler);
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  // Creates the endpoint at `path`, replacing a socket file that a dead server left behind.
  // When a live server answers there, that endpoint is left alone. `error` explains a failure.
  OpenResult Open(const std::string& path, std::string& error);
  // Closes the endpoint and removes its file, if the file is still the one this server made.
  void Close();

  void OnIo(int fd, std::uint32_t events) override;

 private:
  struct Client {
    std::string in;   // a command line not yet complete
    std::string out;  // replies the socket has not taken yet
  };

  void Accept();
  void Serve(int fd, Client& client, std::uint32_t events);
  void Drop(int fd);

  EventLoop& loop_;
  CommandHandler handler_;
  int listenFd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unordered_map<int, Client> clients_;
};

}  // namespace brennix
