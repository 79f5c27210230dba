// One emulated client: a thread that sends a fixed list of requests over one connected socket
// and records every exchange in its run's sink and statistics.
#pragma once

#include <memory>

#include "engine/ResultSink.h"

namespace corvane {

class Run;

struct VirtualUser {
  Run* run = nullptr;
  int socket = -1;  // belongs to the run's socket list; the user never closes it
  // Its rows, which are also its work items: for each iteration, every request in order.
  UserRows rows;
};

// The thread body: takes ownership of the user and frees it on every way out. The user must
// already be counted in activeUsers and livingThreads by its creator.
void VirtualUserThread(std::unique_ptr<VirtualUser> user);

// Starts a detached thread running VirtualUserThread with a small stack, so that thousands of
// users fit. Returns 0, or on failure the system's error number with the user handed back
// untouched.
int StartVirtualUserThread(std::unique_ptr<VirtualUser>& user);

}  // namespace corvane
