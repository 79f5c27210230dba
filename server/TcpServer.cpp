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

// Bytes one read takes from a socket; also the size a carried-over frame buffer may keep.
constexpr std::size_t kReadSize = 64 * 1024;
// How long accepting pauses when the process has run out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Timer tokens: the descriptor in the low bits, then what the timer is for, then the serial of
// the connection it was set for. Serials start at 1, so no connection's token is 0, which is
// the token of the accept pause.
constexpr std::uint64_t kResumeAcceptToken = 0;
constexpr int kFdBits = 24;
enum class TimerKind : std::uint64_t { Release = 0, Idle = 1 };

std::uint64_t TokenFor(int fd, std::uint64_t serial, TimerKind kind) {
  return (serial << (kFdBits + 1)) | (static_cast<std::uint64_t>(kind) << kFdBits) |
         static_cast<std::uint64_t>(fd);
}

// "ADDRESS:PORT", an IPv6 address in brackets.
std::string EndpointText(const std::string& address, std::uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The memory a string holds, whether or not it uses its own allocation.
std::size_t HeapOf(const std::string& s) {
  return s.capacity() + 1;
}

}  // namespace

TcpServer::TcpServer(EventLoop& loop, Responder& responder, std::mt19937_64& random,
                     TcpServerSettings settings)
    : loop_(loop),
      responder_(responder),
      random_(random),
      settings_(std::move(settings)),
      delay_(settings_.delayMinMs, settings_.delayMaxMs),
      readBuffer_(kReadSize) {
  listeners_.push_back({settings_.address, -1});
  for (const std::string& address : settings_.alsoAddresses)
    if (address != settings_.address) listeners_.push_back({address, -1});
}

TcpServer::~TcpServer() {
  for (auto& c : connections_)
    if (c) Close(*c);
  StopListening();
}

std::string TcpServer::Endpoint() const {
  return EndpointText(settings_.address, settings_.port);
}

std::vector<std::string> TcpServer::FurtherEndpoints() const {
  std::vector<std::string> endpoints;
  for (std::size_t i = 1; i < listeners_.size(); ++i)
    if (listeners_[i].fd >= 0)
      endpoints.push_back(EndpointText(listeners_[i].address, settings_.port));
  return endpoints;
}

bool TcpServer::Listen() {
  if (listeners_.front().fd < 0 && !OpenListener(listeners_.front())) return false;
  // The further addresses follow the main one's port, which is known only now.
  for (std::size_t i = 1; i < listeners_.size(); ++i)
    if (listeners_[i].fd < 0 && !OpenListener(listeners_[i]))
      std::fprintf(stderr, "Brennix: %s; serving without it\n", error_.c_str());
  error_.clear();
  return true;
}

bool TcpServer::OpenListener(Listener& listener) {
  const std::string endpoint = EndpointText(listener.address, settings_.port);
  // The options have made sure the address is one or the other.
  sockaddr_storage address{};
  socklen_t length = 0;
  std::uint16_t* port = nullptr;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      ::inet_pton(AF_INET, listener.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    port = &v4->sin_port;
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_pton(AF_INET6, listener.address.c_str(), &v6->sin6_addr);
    v6->sin6_family = AF_INET6;
    port = &v6->sin6_port;
    length = sizeof *v6;
  }
  *port = htons(settings_.port);
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("cannot create the listening socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 address means IPv6 alone: "::" does not take IPv4 testers as well, whatever the
  // system's default.
  if (address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  socklen_t named = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &named) != 0 ||
      (!acceptPaused_ && !loop_.Add(fd, EPOLLIN, this))) {
    error_ = "cannot listen on " + endpoint + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  settings_.port = ntohs(*port);
  listener.fd = fd;
  return true;
}

void TcpServer::StopListening() {
  for (Listener& listener : listeners_) {
    if (listener.fd < 0) continue;
    loop_.Remove(listener.fd);
    ::close(listener.fd);
    listener.fd = -1;
  }
}

void TcpServer::OnIo(int fd, std::uint32_t events) {
  for (const Listener& listener : listeners_) {
    if (listener.fd == fd) {
      Accept(fd);
      return;
    }
  }
  if (static_cast<std::size_t>(fd) >= connections_.size() || !connections_[fd]) return;
  Connection& c = *connections_[fd];
  if ((events & EPOLLOUT) && !Flush(c, c.out)) return;
  if (events & EPOLLIN) {
    if (!Read(c)) return;
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    Close(c);  // reading is paused, so nothing else would notice the peer has gone
    return;
  }
  Settle(c);
  EnforceMemoryBound();
}

void TcpServer::Accept(int listenFd) {
  // A bounded batch keeps a flood of new connections from starving the established ones.
  for (int batch = 0; batch < 256; ++batch) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        PauseAccepting(errno);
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
    c->lastActivity = EventLoop::Clock::now();
    if (settings_.idleTimeoutMs > 0)
      loop_.ScheduleAt(c->lastActivity + std::chrono::milliseconds(settings_.idleTimeoutMs), this,
                       TokenFor(fd, c->serial, TimerKind::Idle));
    connections_[fd] = std::move(c);
    Account(*connections_[fd]);
    ++accepted_;
  }
  // A round that took every waiting connection, or a full batch, without running out ends the
  // shortage.
  if (descriptorsExhausted_) {
    descriptorsExhausted_ = false;
    if (!settings_.quiet) std::fprintf(stderr, "Brennix: accepting connections again\n");
  }
}

// Level-triggered, a listener would report its waiting connection again at once; the listeners
// are not watched for a moment instead. A shortage is reported once, however many rounds it
// lasts, and its end once, when a round of accepts no longer runs out.
void TcpServer::PauseAccepting(int error) {
  if (!descriptorsExhausted_) {
    descriptorsExhausted_ = true;
    if (!settings_.quiet)
      std::fprintf(stderr, "Brennix: cannot accept more connections (%s); pausing\n",
                   std::strerror(error));
  }
  if (acceptPaused_) return;
  for (const Listener& listener : listeners_)
    if (listener.fd >= 0) loop_.Remove(listener.fd);
  acceptPaused_ = true;
  loop_.ScheduleAt(EventLoop::Clock::now() + kAcceptPause, this, kResumeAcceptToken);
}

// Takes one read's bytes off the socket and answers the frames they complete. False when the
// connection has been closed.
bool TcpServer::Read(Connection& c) {
  const ssize_t n = ::recv(c.fd, readBuffer_.data(), readBuffer_.size(), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n < 0) {
    Close(c);  // the connection broke
    return false;
  }
  if (n == 0) {
    // The peer has sent all it will; it is still owed the answers to what it sent.
    c.peerClosed = true;
    return true;
  }
  c.lastActivity = EventLoop::Clock::now();
  const std::string_view data(readBuffer_.data(), static_cast<std::size_t>(n));
  if (!c.in.empty()) {
    c.in.append(data);  // answered behind the bytes before them, in Settle
    return true;
  }
  // Frames are answered straight from the read buffer, into the shared scratch buffer unless
  // earlier output still waits, which they must queue behind.
  std::string& out = Unsent(c) > 0 ? c.out : scratch_;
  if (&out == &scratch_) scratch_.clear();
  std::size_t consumed = 0;
  const FramesEnd end = AnswerFrames(c, data, consumed, out);
  if (consumed < data.size() && end != FramesEnd::Malformed && end != FramesEnd::Oversized)
    c.in.assign(data.substr(consumed));
  return Flush(c, out) && Survives(c, end);
}

// Answers the complete frames at the start of `data` into `out`, counting the bytes they took
// in `consumed`. Stops before a frame once the connection owes its peer the output limit.
TcpServer::FramesEnd TcpServer::AnswerFrames(Connection& c, std::string_view data,
                                             std::size_t& consumed, std::string& out) {
  const bool scratch = &out == &scratch_;
  while (consumed < data.size()) {
    if (Owed(c) + (scratch ? out.size() : 0) >= settings_.maxOutputBytes)
      return FramesEnd::OutputFull;
    const ScannedFrame frame = ScanFrame(data.substr(consumed), settings_.maxRequestBytes);
    switch (frame.kind) {
      case ScannedFrame::Kind::Incomplete:
        return FramesEnd::NeedMore;
      case ScannedFrame::Kind::Malformed:
        return FramesEnd::Malformed;
      case ScannedFrame::Kind::Oversized:
        return FramesEnd::Oversized;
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
  return FramesEnd::NeedMore;
}

// Answers the frames waiting in the connection's input while its peer takes its responses.
// False when the connection has been closed.
bool TcpServer::AnswerWaitingInput(Connection& c) {
  while (!c.in.empty() && Owed(c) < settings_.maxOutputBytes) {
    std::string& out = Unsent(c) > 0 ? c.out : scratch_;
    if (&out == &scratch_) scratch_.clear();
    std::size_t consumed = 0;
    const FramesEnd end = AnswerFrames(c, c.in, consumed, out);
    c.in.erase(0, consumed);
    if (!Flush(c, out) || !Survives(c, end)) return false;
    if (end == FramesEnd::NeedMore) break;
  }
  if (c.peerClosed && Owed(c) < settings_.maxOutputBytes) {
    // What is left can only be the start of a frame whose rest will never come.
    std::string().swap(c.in);
  } else if (c.in.empty() ? c.in.capacity() > kReadSize
                          : c.in.capacity() > 4 * std::max(c.in.size(), kReadSize)) {
    c.in.shrink_to_fit();
  }
  return true;
}

// Closes the connection after a frame it must not send; false when it has been closed. What it
// was owed so far has been written as far as the socket took it.
bool TcpServer::Survives(Connection& c, FramesEnd end) {
  if (end == FramesEnd::Malformed) {
    if (!settings_.quiet)
      std::fprintf(stderr, "Brennix: closing a connection that sent a malformed frame\n");
  } else if (end == FramesEnd::Oversized) {
    if (!settings_.quiet)
      std::fprintf(stderr,
                   "Brennix: closing a connection whose request is longer than the %zu bytes "
                   "allowed\n",
                   settings_.maxRequestBytes);
  } else {
    return true;
  }
  Close(c);
  return false;
}

void TcpServer::Emit(Connection& c, bool isRequest, std::string_view requestBody,
                     std::string& out) {
  const bool delayed = isRequest && settings_.delayMaxMs > 0;
  const bool queued = c.heldHead < c.held.size();
  // The clock is read only when a stall or a delay can hold the response back.
  const bool stalls = settings_.stallEvery > 0;
  const auto now =
      stalls || delayed || queued ? EventLoop::Clock::now() : EventLoop::Clock::time_point{};
  if (isRequest) {
    ++answered_;
    // The request that brings the count to a multiple of N begins a stall, which holds back its
    // own response as well; during another stall, it makes that one last M ms from now.
    if (stalls && answered_ % settings_.stallEvery == 0)
      stallEnd_ = now + std::chrono::milliseconds(settings_.stallMs);
  }
  const bool stalled = stalls && now < stallEnd_;
  if (!delayed && !queued && !stalled) {
    if (isRequest)
      responder_.AppendResponseFrame(requestBody, out);
    else
      out.append(Responder::kControlReply);
    return;
  }
  // Held back: a response waits for its own delay, for the end of the stall in force and for
  // every response before it, so one connection's answers keep the order of its requests
  // whatever the random delays are.
  auto due = now;
  if (delayed) due += std::chrono::milliseconds(NextDelayMs());
  if (stalled) due = std::max(due, stallEnd_);
  if (queued) due = std::max(due, c.held.back().due);
  Held held{due, {}};
  if (isRequest)
    responder_.AppendResponseFrame(requestBody, held.bytes);
  else
    held.bytes.assign(Responder::kControlReply);
  c.heldBytes += sizeof(Held) + HeapOf(held.bytes);
  c.held.push_back(std::move(held));
  // One timer per connection, for the response at the head of its queue.
  if (!queued) loop_.ScheduleAt(due, this, TokenFor(c.fd, c.serial, TimerKind::Release));
}

void TcpServer::OnTimer(std::uint64_t token) {
  if (token == kResumeAcceptToken) {
    acceptPaused_ = false;
    for (const Listener& listener : listeners_)
      if (listener.fd >= 0 && !loop_.Add(listener.fd, EPOLLIN, this))
        std::fprintf(stderr, "Brennix: cannot watch the listener: %s\n", std::strerror(errno));
    return;
  }
  const int fd = static_cast<int>(token & ((1u << kFdBits) - 1));
  if (static_cast<std::size_t>(fd) >= connections_.size() || !connections_[fd]) return;
  Connection& c = *connections_[fd];
  if (c.serial != token >> (kFdBits + 1)) return;  // the connection it was for has closed
  if (static_cast<TimerKind>((token >> kFdBits) & 1) == TimerKind::Idle) {
    CheckIdle(c);
    return;
  }
  if (!ReleaseDue(c)) return;
  Settle(c);
  EnforceMemoryBound();
}

// Moves the responses whose time has come to the output and writes it; false when the
// connection has been closed. During a stall no response's time has come: one whose delay ends
// within a stall that began after it was read waits for the end of the stall as well. (Output
// that was released before the stall began and that the socket has not taken yet is not taken
// back.)
bool TcpServer::ReleaseDue(Connection& c) {
  const auto now = EventLoop::Clock::now();
  if (Unsent(c) == 0) {
    c.out.clear();
    c.outSent = 0;
  }
  const bool stalled = now < stallEnd_;
  while (!stalled && c.heldHead < c.held.size() && c.held[c.heldHead].due <= now) {
    std::string& bytes = c.held[c.heldHead++].bytes;
    c.heldBytes -= sizeof(Held) + HeapOf(bytes);
    c.out.append(bytes);
    std::string().swap(bytes);
  }
  if (c.heldHead == c.held.size()) {
    c.held.clear();
    c.heldHead = 0;
    if (c.held.capacity() > 1024) c.held.shrink_to_fit();
  } else {
    if (c.heldHead > c.held.size() / 2) {
      c.held.erase(c.held.begin(), c.held.begin() + static_cast<std::ptrdiff_t>(c.heldHead));
      c.heldHead = 0;
    }
    // A stall that began since the timer was set may end after the head's own time; looking
    // again when it ends finds any stall begun meanwhile.
    loop_.ScheduleAt(std::max(c.held[c.heldHead].due, stallEnd_), this,
                     TokenFor(c.fd, c.serial, TimerKind::Release));
  }
  c.lastActivity = now;
  return Flush(c, c.out);
}

// Closes the connection when its peer has neither sent nor taken anything for the idle time
// and no response is held back for it; otherwise looks again when that time could be up.
void TcpServer::CheckIdle(Connection& c) {
  const auto now = EventLoop::Clock::now();
  const auto limit = std::chrono::milliseconds(settings_.idleTimeoutMs);
  if (c.heldHead < c.held.size()) c.lastActivity = now;  // it waits for the server, not idle
  // Bytes (or the end of the stream) that arrived but that a busy loop has not read yet count
  // as received; those left unread because the peer does not take its responses do not.
  char next;
  if ((c.events & EPOLLIN) && (::recv(c.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
                               (errno != EAGAIN && errno != EWOULDBLOCK)))
    c.lastActivity = now;
  if (now - c.lastActivity >= limit) {
    if (!settings_.quiet)
      std::fprintf(stderr, "Brennix: closing a connection idle for %u ms\n",
                   settings_.idleTimeoutMs);
    Close(c);
    return;
  }
  loop_.ScheduleAt(c.lastActivity + limit, this, TokenFor(c.fd, c.serial, TimerKind::Idle));
}

// Writes what the socket takes of `pending` (the connection's own output or the scratch
// buffer); what it does not take stays in the connection's output. False when the connection
// broke and has been closed.
bool TcpServer::Flush(Connection& c, std::string& pending) {
  const bool own = &pending == &c.out;
  const std::size_t first = own ? c.outSent : 0;
  std::size_t sent = first;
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
  if (sent > first) c.lastActivity = EventLoop::Clock::now();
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

// Brings a connection up to date after it was served: answers what waits in its input as far
// as its output allows, closes it when its peer has finished and everything owed is written,
// and otherwise watches it for what it can do next.
void TcpServer::Settle(Connection& c) {
  if (!AnswerWaitingInput(c)) return;
  if (c.peerClosed && Owed(c) == 0) {
    Close(c);
    return;
  }
  UpdateInterest(c);
  Account(c);
}

void TcpServer::UpdateInterest(Connection& c) {
  std::uint32_t wanted = 0;
  // A peer that does not take its responses is not read from until it does, so the requests
  // it keeps sending wait in its own socket instead of the server's memory.
  if (!c.peerClosed && Owed(c) < settings_.maxOutputBytes) wanted |= EPOLLIN;
  if (Unsent(c) > 0) wanted |= EPOLLOUT;
  if (wanted != c.events && loop_.Modify(c.fd, wanted, this)) c.events = wanted;
}

void TcpServer::Account(Connection& c) {
  const std::size_t footprint = sizeof(Connection) + HeapOf(c.in) + HeapOf(c.out) +
                                c.held.capacity() * sizeof(Held) + c.heldBytes;
  memoryInUse_ = memoryInUse_ - c.footprint + footprint;
  c.footprint = footprint;
}

// While all connections together hold more than allowed, the one holding the most goes: a peer
// that sends a huge frame slowly, or sends and never reads, is the one that pays.
void TcpServer::EnforceMemoryBound() {
  while (memoryInUse_ > settings_.maxMemoryBytes) {
    Connection* largest = nullptr;
    for (const auto& c : connections_)
      if (c && (largest == nullptr || c->footprint > largest->footprint)) largest = c.get();
    if (largest == nullptr) return;
    if (!settings_.quiet)
      std::fprintf(stderr,
                   "Brennix: closing a connection holding %zu bytes; all connections together "
                   "held %zu, more than the %zu allowed\n",
                   largest->footprint, memoryInUse_, settings_.maxMemoryBytes);
    Close(*largest);
  }
}

void TcpServer::Close(Connection& c) {
  const int fd = c.fd;
  memoryInUse_ -= c.footprint;
  loop_.Remove(fd);
  ::close(fd);
  connections_[fd].reset();
}

unsigned TcpServer::NextDelayMs() {
  return settings_.delayMinMs == settings_.delayMaxMs ? settings_.delayMinMs : delay_(random_);
}

}  // namespace brennix
