// A loopback listener that never accepts, with its backlog already full: a connect to it waits
// until the system gives up, minutes later. For tests of stopping a run while it connects.
#pragma once

#include <vector>

namespace corvane::test {

class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace corvane::test
