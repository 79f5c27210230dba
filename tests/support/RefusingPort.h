// A loopback port that refuses every connection, reserved for as long as the object lives: a
// socket bound to it that never listens. A server that has just closed leaves no such guarantee,
// since anything running beside the test may bind its port the moment it is free.
#pragma once

namespace corvane::test {

class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Whether this system lets a test use the IPv6 loopback address ::1.
bool HaveIpv6Loopback();

}  // namespace corvane::test
