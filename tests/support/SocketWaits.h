// Conditions a test waits for instead of sleeping: whether a thread of this process is blocked
// reading a socket, whether a connect is still waiting for its answer, what the threads of a
// process are asleep in. They ask the system, so they hold however slowly the threads involved
// are scheduled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace corvane::test {

// True when another thread of this process sleeps in a read of `fd`: recv, recvfrom, recvmsg or
// read on it, poll/ppoll waiting for it to become readable, or an epoll wait on an instance that
// watches it for input while nothing unread is waiting on it (an event loop whose client waits
// for its peer).
bool BlockedReading(int fd);

// True while a TCP connect on `fd` has sent its SYN and is still waiting for the answer.
bool ConnectUnderWay(int fd);

// True when there is a socket and each one has a connect under way or a reader blocked on it.
bool AllWaitingOnPeer(const std::vector<int>& fds);

// The system call each thread of process `pid` (this one, or a child) is asleep in, by its
// number in <sys/syscall.h>; -1 for a thread that is running, or asleep outside a system call.
// Empty when the process is gone.
std::vector<long> ThreadCalls(pid_t pid);

// Accepts and closes every connection waiting on a non-blocking listener; how many there were.
int AcceptWaiting(int listener);

// Checks `condition` every millisecond until it holds (true) or `limit` has passed (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace corvane::test
