#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace corvane::test {

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  // Close-on-exec, so that a runner started by the test never holds the server's sockets.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 1024) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  hangUpAll();
  acceptThread_.join();
  if (listener_ >= 0) ::close(listener_);
  for (std::thread& worker : workers_) worker.join();
  for (int fd : connections_) ::close(fd);
}

void ScriptedServer::hangUpAll() {
  std::lock_guard lock(lock_);
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

void ScriptedServer::acceptLoop() {
  while (!stopping_) {
    if (closeListener_ && listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
    if (listener_ < 0) {
      ::poll(nullptr, 0, 5);
      continue;
    }
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(lock_);
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { script_(fd); });
  }
}

bool ScriptedServer::readExactly(int fd, std::string& out, std::size_t size) {
  out.assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool ScriptedServer::readFrame(int fd, std::size_t digits, std::string& body) {
  std::string length;
  if (!readExactly(fd, length, digits)) return false;
  return readExactly(fd, body, std::strtoul(length.c_str(), nullptr, 10));
}

bool ScriptedServer::readAnyFrame(int fd, std::string& body) {
  std::string head;
  if (!readExactly(fd, head, 8)) return false;
  const bool request = head.find_first_not_of("0123456789") == std::string::npos;
  if (request) return readExactly(fd, body, std::strtoul(head.c_str(), nullptr, 10));
  std::string rest;
  const std::size_t length = std::strtoul(head.substr(0, 4).c_str(), nullptr, 10);
  if (length < 4 || !readExactly(fd, rest, length - 4)) return false;
  body = head.substr(4) + rest;
  return true;
}

void ScriptedServer::writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string ScriptedServer::responseFrame(const std::string& body) {
  char length[16];
  std::snprintf(length, sizeof length, "%08zu", body.size());
  return length + body;
}

ScriptedServer::Script ScriptedServer::AnswerNothing(std::atomic<int>& waiting) {
  return [&waiting](int fd) {
    std::string body;
    readFrame(fd, 4, body);
    writeAll(fd, "0002OK");
    readFrame(fd, 8, body);
    ++waiting;
    readExactly(fd, body, 1);
  };
}

}  // namespace corvane::test
