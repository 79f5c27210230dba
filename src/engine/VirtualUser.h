// One emulated client: a thread that sends a fixed list of requests over one connected socket
// and records every exchange in the result store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/RunState.h"

namespace corvane {

// A queue row as a run sees it.
struct QueuedRequest {
  bool checked = true;
  std::string number;   // the "#" column
  std::string message;  // the "Message" column, sent unchanged
};

// One request of one user in one iteration. The request points into the run's snapshot of
// the queue, which the user keeps alive.
struct WorkItem {
  const QueuedRequest* request = nullptr;
  int resultKey = 0;
};

struct VirtualUser {
  RunState* owner = nullptr;
  int socket = -1;  // belongs to the run's socket list; the user never closes it
  std::shared_ptr<const std::vector<QueuedRequest>> requests;
  std::vector<WorkItem> workItems;
};

// The thread body: takes ownership of the user and frees it on every way out. The user must
// already be counted in activeUsers and livingThreads by its creator, so that a run never looks
// finished while a created user has yet to begin.
void VirtualUserThread(std::unique_ptr<VirtualUser> user);

// Starts a detached thread running VirtualUserThread. On failure the user is handed back
// untouched (nothing was counted down) and false is returned.
bool StartVirtualUserThread(std::unique_ptr<VirtualUser>& user);

}  // namespace corvane
