#include "TcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FrameScanner.h"

namespace brennix {
namespace {

// A peer that sends requests but does not read its responses is not read from any more once
// this much output waits for it, or this many delayed responses are queued for it.
constexpr std::size_t kMaxUnsentBytes = 4u * 1024 * 1024;
constexpr std::size_t kMaxHeldResponses = 4096;
// Bytes one read takes from a socket; also the size a carried-over frame buffer may keep.
constexpr std::size_t kReadSize = 64 * 1024;
// How long accepting pauses when the process has run out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Timer token of the accept pause; connection tokens are never 0 (their serials start at 1).
constexpr std::uint64_t kResumeAcceptToken = 0;
constexpr int kFdBits = 24;

std::uint64_t TokenFor(int fd, std::uint64_t serial) {
  return (serial << kFdBits) | static_cast<std::uint64_t>(fd);
}

}  // namespace

TcpServer::TcpServer(EventLoop& loop, Responder& responder, std::mt19937_64& random,
                     TcpServerSettings settings)
    : loop_(loop),
      responder_(responder),
      random_(random),
      settings_(std::move(settings)),
      delay_(settings_.delayMinMs, settings_.delayMaxMs),
      readBuffer_(kReadSize) {}

TcpServer::~TcpServer() {
  for (auto& c : connections_)
    if (c) Close(*c);
  StopListening();
}

std::string TcpServer::Endpoint() const {
  return settings_.address + ":" + std::to_string(settings_.port);
}

bool TcpServer::Listen() {
  if (listenFd_ >= 0) return true;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("cannot create the listening socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings_.port);
  ::inet_pton(AF_INET, settings_.address.c_str(), &address.sin_addr);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (!acceptPaused_ && !loop_.Add(fd, EPOLLIN, this))) {
    error_ = "cannot listen on " + Endpoint() + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  settings_.port = ntohs(address.sin_port);
  listenFd_ = fd;
  error_.clear();
  return true;
}

void TcpServer::StopListening() {
  if (listenFd_ < 0) return;
  loop_.Remove(listenFd_);
  ::close(listenFd_);
  listenFd_ = -1;
}

void TcpServer::OnIo(int fd, std::uint32_t events) {
  if (fd == listenFd_) {
    Accept();
    return;
  }
  if (static_cast<std::size_t>(fd) >= connections_.size() || !connections_[fd]) return;
  Connection& c = *connections_[fd];
  if ((events & EPOLLOUT) && !Flush(c, c.out)) return;
  if (events & EPOLLIN) {
    OnReadable(c);
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    Close(c);  // reading is paused, so nothing else would notice the peer has gone
  } else {
    UpdateInterest(c);
  }
}

void TcpServer::Accept() {
  // A bounded batch keeps a flood of new connections from starving the established ones.
  for (int batch = 0; batch < 256; ++batch) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Level-triggered, the listener would report the waiting connection again at once;
        // stop watching it for a moment instead of spinning.
        if (!settings_.quiet)
          std::fprintf(stderr, "Brennix: cannot accept more connections (%s); pausing\n",
                       std::strerror(errno));
        loop_.Remove(listenFd_);
        acceptPaused_ = true;
        loop_.ScheduleAt(EventLoop::Clock::now() + kAcceptPause, this, kResumeAcceptToken);
        return;
      }
      std::fprintf(stderr, "Brennix: accept failed: %s\n", std::strerror(errno));
      return;
    }
    if (fd >= (1 << kFdBits) || !loop_.Add(fd, EPOLLIN, this)) {
      ::close(fd);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connections_.size() <= static_cast<std::size_t>(fd)) connections_.resize(fd + 1024);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->serial = nextSerial_++;
    c->events = EPOLLIN;
    connections_[fd] = std::move(c);
    ++accepted_;
  }
}

void TcpServer::OnReadable(Connection& c) {
  const ssize_t n = ::recv(c.fd, readBuffer_.data(), readBuffer_.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    UpdateInterest(c);
    return;
  }
  if (n <= 0) {
    Close(c);  // the peer closed, or the connection broke
    return;
  }

  // Frames are answered straight from the read buffer; only the start of a frame whose rest
  // is still on its way is kept with the connection.
  const bool carried = !c.in.empty();
  std::string_view data(readBuffer_.data(), static_cast<std::size_t>(n));
  if (carried) {
    c.in.append(data);
    data = c.in;
  }
  // Responses go to the shared scratch buffer unless earlier output still waits, which they
  // must queue behind.
  const bool backlog = c.out.size() > c.outSent;
  std::string& out = backlog ? c.out : scratch_;
  if (!backlog) scratch_.clear();

  std::size_t consumed = 0;
  const bool wellFormed = HandleFrames(c, data, consumed, out);
  if (carried) {
    c.in.erase(0, consumed);
    if (c.in.empty() && c.in.capacity() > kReadSize) std::string().swap(c.in);
  } else if (consumed < data.size()) {
    c.in.assign(data.substr(consumed));
  }

  if (!Flush(c, out)) return;
  if (!wellFormed) {
    // Only this connection is dropped; what it was owed so far has been written above.
    if (!settings_.quiet)
      std::fprintf(stderr, "Brennix: closing a connection that sent a malformed frame\n");
    Close(c);
    return;
  }
  UpdateInterest(c);
}

bool TcpServer::HandleFrames(Connection& c, std::string_view data, std::size_t& consumed,
                             std::string& out) {
  while (consumed < data.size()) {
    const ScannedFrame frame = ScanFrame(data.substr(consumed));
    switch (frame.kind) {
      case ScannedFrame::Kind::Incomplete:
        return true;
      case ScannedFrame::Kind::Malformed:
        return false;
      case ScannedFrame::Kind::Connect:
      case ScannedFrame::Kind::Disconnect:
        Emit(c, false, {}, out);
        break;
      case ScannedFrame::Kind::Request:
        Emit(c, true, frame.body, out);
        break;
    }
    consumed += frame.size;
  }
  return true;
}

void TcpServer::Emit(Connection& c, bool isRequest, std::string_view requestBody,
                     std::string& out) {
  if (isRequest) ++answered_;
  const bool delayed = isRequest && settings_.delayMaxMs > 0;
  const bool queued = c.heldHead < c.held.size();
  if (!delayed && !queued) {
    if (isRequest)
      responder_.AppendResponseFrame(requestBody, out);
    else
      out.append(Responder::kControlReply);
    return;
  }
  // Held back: a response waits for its own delay and for every response before it, so one
  // connection's answers keep the order of its requests whatever the random delays are.
  auto due = EventLoop::Clock::now();
  if (delayed) due += std::chrono::milliseconds(NextDelayMs());
  if (queued) due = std::max(due, c.held.back().due);
  Held held{due, {}};
  if (isRequest)
    responder_.AppendResponseFrame(requestBody, held.bytes);
  else
    held.bytes.assign(Responder::kControlReply);
  c.held.push_back(std::move(held));
  loop_.ScheduleAt(due, this, TokenFor(c.fd, c.serial));
}

void TcpServer::OnTimer(std::uint64_t token) {
  if (token == kResumeAcceptToken) {
    acceptPaused_ = false;
    if (listenFd_ >= 0 && !loop_.Add(listenFd_, EPOLLIN, this))
      std::fprintf(stderr, "Brennix: cannot watch the listener: %s\n", std::strerror(errno));
    return;
  }
  const int fd = static_cast<int>(token & ((1u << kFdBits) - 1));
  if (static_cast<std::size_t>(fd) >= connections_.size() || !connections_[fd]) return;
  Connection& c = *connections_[fd];
  if (c.serial != token >> kFdBits) return;  // the connection it was for has closed
  ReleaseDue(c);
}

void TcpServer::ReleaseDue(Connection& c) {
  const auto now = EventLoop::Clock::now();
  if (c.out.size() == c.outSent) {
    c.out.clear();
    c.outSent = 0;
  }
  while (c.heldHead < c.held.size() && c.held[c.heldHead].due <= now)
    c.out.append(c.held[c.heldHead++].bytes);
  if (c.heldHead == c.held.size()) {
    c.held.clear();
    c.heldHead = 0;
  }
  if (Flush(c, c.out)) UpdateInterest(c);
}

// Writes what the socket takes of `pending` (the connection's own output or the scratch
// buffer); what it does not take stays in the connection's output. False when the connection
// broke and has been closed.
bool TcpServer::Flush(Connection& c, std::string& pending) {
  const bool own = &pending == &c.out;
  std::size_t sent = own ? c.outSent : 0;
  while (sent < pending.size()) {
    const ssize_t n = ::send(c.fd, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      Close(c);
      return false;
    }
  }
  if (own) {
    c.outSent = sent;
    if (c.outSent == c.out.size()) {
      c.out.clear();
      c.outSent = 0;
      if (c.out.capacity() > kReadSize) std::string().swap(c.out);
    } else if (c.outSent > c.out.size() / 2) {
      c.out.erase(0, c.outSent);
      c.outSent = 0;
    }
  } else if (sent < pending.size()) {
    c.out.assign(pending, sent);
    c.outSent = 0;
  }
  return true;
}

void TcpServer::UpdateInterest(Connection& c) {
  const std::size_t unsent = c.out.size() - c.outSent;
  std::uint32_t wanted = 0;
  if (unsent < kMaxUnsentBytes && c.held.size() - c.heldHead < kMaxHeldResponses)
    wanted |= EPOLLIN;
  if (unsent > 0) wanted |= EPOLLOUT;
  if (wanted != c.events && loop_.Modify(c.fd, wanted, this)) c.events = wanted;
}

void TcpServer::Close(Connection& c) {
  const int fd = c.fd;
  loop_.Remove(fd);
  ::close(fd);
  connections_[fd].reset();
}

unsigned TcpServer::NextDelayMs() {
  return settings_.delayMinMs == settings_.delayMaxMs ? settings_.delayMinMs : delay_(random_);
}

}  // namespace brennix
