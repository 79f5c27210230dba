#include "ControlListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace brennix {
namespace {

// A command is a short number; a longer line is not someone speaking this protocol.
constexpr std::size_t kMaxLine = 64;
// How long accepting pauses when the process has run out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool AddressFor(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// True when something accepts connections at the path.
bool SomeoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A full backlog (EAGAIN) still means a live listener.
  const bool alive = result == 0 || errno == EAGAIN;
  ::close(probe);
  return alive;
}

}  // namespace

ControlListener::ControlListener(EventLoop& loop, CommandHandler handler, bool quiet)
    : loop_(loop), handler_(std::move(handler)), quiet_(quiet) {}

ControlListener::~ControlListener() {
  Close();
}

ControlListener::OpenResult ControlListener::Open(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!AddressFor(path, address)) {
    error = "the path '" + path + "' is too long for a socket";
    return OpenResult::Failed;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return OpenResult::Failed;
  }
  auto bindPrivately = [&] {
    // The file gets its final mode at creation, so there is no moment in which another user
    // could connect.
    const mode_t previous = ::umask(0077);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    errno = bindError;
    return result == 0;
  };
  if (!bindPrivately()) {
    if (errno != EADDRINUSE) {
      error = "cannot create " + path + ": " + std::strerror(errno);
      ::close(fd);
      return OpenResult::Failed;
    }
    if (SomeoneListens(address)) {
      ::close(fd);
      return OpenResult::HeldByAnotherServer;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      error = path + " exists and is not a socket; leaving it alone";
      ::close(fd);
      return OpenResult::Failed;
    }
    // A socket nobody listens on is what a server that died leaves behind.
    ::unlink(path.c_str());
    if (!bindPrivately()) {
      error = "cannot create " + path + ": " + std::strerror(errno);
      ::close(fd);
      return OpenResult::Failed;
    }
  }
  struct stat info {};
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &info) != 0 ||
      ::listen(fd, 64) != 0 || !loop_.Add(fd, EPOLLIN, this)) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return OpenResult::Failed;
  }
  listenFd_ = fd;
  path_ = path;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return OpenResult::Opened;
}

void ControlListener::Close() {
  for (auto& [fd, client] : clients_) {
    loop_.Remove(fd);
    ::close(fd);
  }
  clients_.clear();
  if (listenFd_ < 0) return;
  loop_.Remove(listenFd_);
  ::close(listenFd_);
  listenFd_ = -1;
  // Another server may have taken the path over meanwhile; its endpoint stays.
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    ::unlink(path_.c_str());
}

void ControlListener::OnIo(int fd, std::uint32_t events) {
  if (fd == listenFd_) {
    Accept();
    return;
  }
  const auto found = clients_.find(fd);
  if (found != clients_.end()) Serve(fd, found->second, events);
}

void ControlListener::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // As for the TCP listener: look away for a moment instead of spinning on a client that
        // cannot be accepted, and say so once an episode.
        if (!descriptorsExhausted_ && !quiet_)
          std::fprintf(stderr, "Brennix: cannot accept more control clients (%s); pausing\n",
                       std::strerror(errno));
        descriptorsExhausted_ = true;
        loop_.Remove(listenFd_);
        acceptPaused_ = true;
        loop_.ScheduleAt(EventLoop::Clock::now() + kAcceptPause, this, 0);
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && descriptorsExhausted_) {
        descriptorsExhausted_ = false;  // every waiting client taken: the shortage is over
        if (!quiet_) std::fprintf(stderr, "Brennix: accepting control clients again\n");
      }
      return;
    }
    // The file mode already keeps other users out; the peer's credentials make sure of it.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid() ||
        !loop_.Add(fd, EPOLLIN, this)) {
      ::close(fd);
      continue;
    }
    clients_.emplace(fd, Client{});
  }
}

void ControlListener::OnTimer(std::uint64_t) {
  acceptPaused_ = false;
  if (listenFd_ >= 0 && !loop_.Add(listenFd_, EPOLLIN, this))
    std::fprintf(stderr, "Brennix: cannot watch the control endpoint: %s\n", std::strerror(errno));
}

void ControlListener::Serve(int fd, Client& client, std::uint32_t events) {
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !client.peerClosed &&
      client.out.size() < kMaxWaitingReplies) {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      client.in.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      client.peerClosed = true;  // its replies are still written before it is dropped
    }
  }
  for (;;) {
    const bool overlong = !AnswerLines(client);
    if (overlong) client.out += "ERROR command too long\n";
    while (!client.out.empty()) {
      const ssize_t n = ::send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        client.out.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        Drop(fd);
        return;
      }
    }
    if (overlong) {
      Drop(fd);
      return;
    }
    // Lines left waiting for room are answered now that the socket took the replies.
    if (!client.out.empty() || client.in.find('\n') == std::string::npos) break;
  }
  if (client.peerClosed && client.out.empty()) {
    Drop(fd);
    return;
  }
  std::uint32_t wanted = 0;
  if (!client.peerClosed && client.out.size() < kMaxWaitingReplies) wanted |= EPOLLIN;
  if (!client.out.empty()) wanted |= EPOLLOUT;
  loop_.Modify(fd, wanted, this);
}

bool ControlListener::AnswerLines(Client& client) {
  std::size_t start = 0;
  std::size_t end;
  while (client.out.size() < kMaxWaitingReplies &&
         (end = client.in.find('\n', start)) != std::string::npos) {
    std::string_view line(client.in.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int command = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), command);
    std::optional<std::string> reply;
    if (error == std::errc() && stop == line.data() + line.size() && !line.empty())
      reply = handler_(command);
    client.out += reply ? *reply : std::string("ERROR unknown command");
    client.out += '\n';
    start = end + 1;
  }
  client.in.erase(0, start);
  return client.in.find('\n') != std::string::npos || client.in.size() <= kMaxLine;
}

void ControlListener::Drop(int fd) {
  loop_.Remove(fd);
  ::close(fd);
  clients_.erase(fd);
}

}  // namespace brennix
