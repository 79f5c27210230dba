// The most one event-loop thread can make of the server: the same conversation as the tester's
// users (one connection each, all opened in order before any traffic; CONNECT, the requests one
// exchange at a time, DISCONNECT), without pauses and with nothing recorded. Every connection
// is a small state machine on non-blocking sockets driven by one edge-triggered epoll set, and
// reads whatever has arrived in one go. The event-loop benchmark sets the tester against it.
//
//   bench_loop_client PORT USERS ITERATIONS MESSAGE...
//
// Every message is sent in order in every iteration. Prints the number of answered requests;
// exits with status 1 when a connection failed or the server stopped answering, 2 on bad usage
// and 3 when a connection cannot be opened.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/WireFrame.h"

namespace {

using namespace corvane;

// A server that sends nothing for this long has stopped answering: the client gives up rather
// than wait for ever.
constexpr int kStallLimitMs = 30'000;

enum class Stage : unsigned char { Connecting, Requesting, Disconnecting, Done };

struct Link {
  int fd = -1;
  Stage stage = Stage::Connecting;
  int iteration = 0;
  unsigned message = 0;          // index of the request in flight within the iteration
  const char* unsent = nullptr;  // the rest of the frame that the socket did not take yet
  std::size_t unsentLength = 0;
  unsigned char headerHave = 0;  // digits of the reply's length field read so far
  char header[kFrameLengthDigits];
  long bodyLeft = 0;  // bytes of the reply's body still to come, once its length is known
};

class Client {
 public:
  Client(int iterations, std::vector<std::string> frames)
      : iterations_(iterations), frames_(std::move(frames)) {}

  long answered() const { return answered_; }
  long failed() const { return failed_; }

  // Opens every connection, one after the other and each fully established before the next,
  // as the tester does. False when one cannot be opened.
  bool open(int port, int users) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    links_.resize(static_cast<std::size_t>(users));
    for (Link& link : links_) {
      link.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (link.fd < 0) return false;
      if (!connected(link.fd, address)) return false;
      epoll_event interest{};
      interest.events = EPOLLIN | EPOLLOUT | EPOLLET;
      interest.data.ptr = &link;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, link.fd, &interest) != 0) return false;
    }
    return true;
  }

  // Runs every conversation to its end. False when the server stopped answering.
  bool run() {
    active_ = static_cast<long>(links_.size());
    for (Link& link : links_) send(link, kConnectFrame);
    std::vector<epoll_event> events(1024);
    while (active_ > 0) {
      const int ready =
          ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), kStallLimitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      for (int i = 0; i < ready; ++i) {
        Link& link = *static_cast<Link*>(events[static_cast<std::size_t>(i)].data.ptr);
        const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
        if (link.stage == Stage::Done) continue;
        if ((what & EPOLLOUT) && link.unsentLength > 0 && !flush(link)) continue;
        if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(link);
      }
    }
    return true;
  }

 private:
  static bool connected(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, kStallLimitMs) < 0) {
      if (errno != EINTR) return false;
    }
    int error = ETIMEDOUT;
    socklen_t length = sizeof error;
    if (p.revents != 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
    }
    errno = error;
    return error == 0;
  }

  void send(Link& link, std::string_view frame) {
    link.unsent = frame.data();
    link.unsentLength = frame.size();
    link.headerHave = 0;
    link.bodyLeft = 0;
    flush(link);
  }

  // Hands the socket what it takes of the frame; the rest goes when it is writable again.
  bool flush(Link& link) {
    while (link.unsentLength > 0) {
      const ssize_t n = ::send(link.fd, link.unsent, link.unsentLength, MSG_NOSIGNAL);
      if (n > 0) {
        link.unsent += n;
        link.unsentLength -= static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        fail(link);
        return false;
      }
    }
    return true;
  }

  // Reads all that has arrived. A read that fills less than the buffer has emptied the socket,
  // so the next edge is waited for without another call that would only say EAGAIN.
  void receive(Link& link) {
    for (;;) {
      const ssize_t n = ::recv(link.fd, buffer_, sizeof buffer_, 0);
      if (n > 0) {
        consume(link, buffer_, static_cast<std::size_t>(n));
        if (link.stage == Stage::Done || static_cast<std::size_t>(n) < sizeof buffer_) return;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        fail(link);  // closed or broken before the conversation ended
        return;
      }
    }
  }

  void consume(Link& link, const char* bytes, std::size_t size) {
    while (size > 0 && link.stage != Stage::Done) {
      const std::size_t digits =
          link.stage == Stage::Requesting ? kFrameLengthDigits : kControlLengthDigits;
      if (link.headerHave < digits) {
        const std::size_t take = std::min(digits - link.headerHave, size);
        std::memcpy(link.header + link.headerHave, bytes, take);
        link.headerHave = static_cast<unsigned char>(link.headerHave + take);
        bytes += take;
        size -= take;
        if (link.headerHave < digits) return;
        link.bodyLeft = ParseLengthField(std::string_view(link.header, digits));
      } else {
        const std::size_t take = std::min(static_cast<std::size_t>(link.bodyLeft), size);
        link.bodyLeft -= static_cast<long>(take);
        bytes += take;
        size -= take;
      }
      if (link.bodyLeft == 0) replied(link);
    }
  }

  // A whole reply has arrived: on to the next exchange.
  void replied(Link& link) {
    switch (link.stage) {
      case Stage::Connecting:
        link.stage = Stage::Requesting;
        send(link, frames_[0]);
        break;
      case Stage::Requesting:
        ++answered_;
        if (++link.message == frames_.size()) {
          link.message = 0;
          if (++link.iteration == iterations_) {
            link.stage = Stage::Disconnecting;
            send(link, kDisconnectFrame);
            break;
          }
        }
        send(link, frames_[link.message]);
        break;
      case Stage::Disconnecting:
        finish(link);
        break;
      case Stage::Done:
        break;
    }
  }

  void finish(Link& link) {
    ::close(link.fd);
    link.fd = -1;
    link.stage = Stage::Done;
    --active_;
  }

  void fail(Link& link) {
    ++failed_;
    finish(link);
  }

  const int iterations_;
  const std::vector<std::string> frames_;
  std::vector<Link> links_;
  int epoll_ = -1;
  long active_ = 0;
  long answered_ = 0;
  long failed_ = 0;
  char buffer_[64 * 1024];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_loop_client PORT USERS ITERATIONS MESSAGE...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int users = std::atoi(argv[2]);
  const int iterations = std::atoi(argv[3]);
  if (port < 1 || port > 65535 || users < 1 || iterations < 1) {
    std::fprintf(stderr, "bench_loop_client: PORT 1-65535, USERS and ITERATIONS at least 1\n");
    return 2;
  }
  std::vector<std::string> frames;
  for (int i = 4; i < argc; ++i) {
    if (!FitsRequestFrame(argv[i])) {
      std::fprintf(stderr, "bench_loop_client: a message is too long for a request frame\n");
      return 2;
    }
    frames.push_back(BuildRequestFrame(argv[i]));
  }
  Client client(iterations, std::move(frames));
  if (!client.open(port, users)) {
    std::fprintf(stderr, "bench_loop_client: cannot connect (%s)\n", std::strerror(errno));
    return 3;
  }
  const bool finished = client.run();
  std::printf("%ld\n", client.answered());
  if (!finished) {
    std::fprintf(stderr, "bench_loop_client: the server stopped answering\n");
    return 1;
  }
  if (client.failed() > 0) {
    std::fprintf(stderr, "bench_loop_client: %ld connections failed\n", client.failed());
    return 1;
  }
  return 0;
}
