#include "ControlListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace brennix {
namespace {

// A command is a short number; a longer line is not someone speaking this protocol.
constexpr std::size_t kMaxLine = 64;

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

ControlListener::ControlListener(EventLoop& loop, CommandHandler handler)
    : loop_(loop), handler_(std::move(handler)) {}

ControlListener::~ControlListener() { Close(); }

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
    if (fd < 0) return;
    // The file mode already keeps other users out; the peer's credentials make sure of it.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid() || !loop_.Add(fd, EPOLLIN, this)) {
      ::close(fd);
      continue;
    }
    clients_.emplace(fd, Client{});
  }
}

void ControlListener::Serve(int fd, Client& client, std::uint32_t events) {
  bool peerDone = false;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      client.in.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      peerDone = true;
    }
  }
  std::size_t end;
  while ((end = client.in.find('\n')) != std::string::npos) {
    std::string_view line(client.in.data(), end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int command = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), command);
    std::optional<std::string> reply;
    if (error == std::errc() && stop == line.data() + line.size() && !line.empty())
      reply = handler_(command);
    client.out += reply ? *reply : std::string("ERROR unknown command");
    client.out += '\n';
    client.in.erase(0, end + 1);
  }
  const bool overlong = client.in.size() > kMaxLine;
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
  if (peerDone || overlong) {
    Drop(fd);
    return;
  }
  loop_.Modify(fd, client.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, this);
}

void ControlListener::Drop(int fd) {
  loop_.Remove(fd);
  ::close(fd);
  clients_.erase(fd);
}

}  // namespace brennix
