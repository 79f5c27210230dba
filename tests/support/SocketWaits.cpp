#include "SocketWaits.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

namespace {

// The system call a sleeping thread is in, with its first arguments, from
// /proc/self/task/TID/syscall ("NR ARG0 ARG1 ... SP PC"; "running" for a thread that is not
// asleep). False when the thread is running, gone, or not in a system call.
bool SleepingCall(const std::filesystem::path& task, long& number, std::uint64_t& arg0,
                  std::uint64_t& arg1) {
  std::ifstream file(task / "syscall");
  std::string text;
  if (!std::getline(file, text)) return false;
  std::istringstream fields(text);
  std::string nr, a0, a1;
  if (!(fields >> nr >> a0 >> a1)) return false;
  try {
    number = std::stol(nr);
    arg0 = std::stoull(a0, nullptr, 16);
    arg1 = std::stoull(a1, nullptr, 16);
  } catch (const std::exception&) {
    return false;
  }
  return number >= 0;
}

bool IsReadCall(long number) {
  return number == SYS_read || number == SYS_recvfrom || number == SYS_recvmsg
#ifdef SYS_recv
         || number == SYS_recv
#endif
      ;
}

bool IsPollCall(long number) {
  return number == SYS_ppoll
#ifdef SYS_poll
         || number == SYS_poll
#endif
      ;
}

// Whether the pollfd array at `address` (in this process) waits for `fd` to become readable.
// Read through process_vm_readv, which fails cleanly if the thread has moved on meanwhile.
bool PollsForReading(std::uint64_t address, std::uint64_t count, int fd) {
  if (count == 0 || count > 1024) return false;
  std::vector<pollfd> fds(count);
  iovec local{fds.data(), count * sizeof(pollfd)};
  iovec remote{reinterpret_cast<void*>(address), local.iov_len};
  if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) !=
      static_cast<ssize_t>(local.iov_len)) {
    return false;
  }
  for (const pollfd& p : fds) {
    if (p.fd == fd && (p.events & POLLIN)) return true;
  }
  return false;
}

bool IsEpollWait(long number) {
  return number == SYS_epoll_pwait
#ifdef SYS_epoll_wait
         || number == SYS_epoll_wait
#endif
#ifdef SYS_epoll_pwait2
         || number == SYS_epoll_pwait2
#endif
      ;
}

// Whether epoll instance `epoll` of this process watches `fd` for input ("tfd: FD events: HEX"
// in its fdinfo), and the socket holds nothing that was not read yet.
bool EpollWaitsForReading(std::uint64_t epoll, int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(epoll));
  bool watched = false;
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string tag, eventsTag;
    int target = -1;
    std::string events;
    if (!(fields >> tag >> target >> eventsTag >> events) || tag != "tfd:" || target != fd) {
      continue;
    }
    watched = (std::stoul(events, nullptr, 16) & EPOLLIN) != 0;
    break;
  }
  int unread = 0;
  return watched && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

}  // namespace

bool BlockedReading(int fd) {
  const std::string self = std::to_string(::gettid());
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (task.path().filename() == self) continue;
    long number = -1;
    std::uint64_t arg0 = 0, arg1 = 0;
    if (!SleepingCall(task.path(), number, arg0, arg1)) continue;
    if (IsReadCall(number) && arg0 == static_cast<std::uint64_t>(fd)) return true;
    if (IsPollCall(number) && PollsForReading(arg0, arg1, fd)) return true;
    if (IsEpollWait(number) && EpollWaitsForReading(arg0, fd)) return true;
  }
  return false;
}

std::vector<long> ThreadCalls(pid_t pid) {
  std::vector<long> calls;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    long number = -1;
    std::uint64_t arg0 = 0, arg1 = 0;
    calls.push_back(SleepingCall(task.path(), number, arg0, arg1) ? number : -1);
  }
  return calls;
}

bool ConnectUnderWay(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         info.tcpi_state == TCP_SYN_SENT;
}

bool AllWaitingOnPeer(const std::vector<int>& fds) {
  if (fds.empty()) return false;
  for (int fd : fds) {
    if (!ConnectUnderWay(fd) && !BlockedReading(fd)) return false;
  }
  return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int AcceptWaiting(int listener) {
  int accepted = 0;
  for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    ::close(fd);
    ++accepted;
  }
  return accepted;
}

}  // namespace corvane::test
