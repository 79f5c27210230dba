#include "engine/VirtualUser.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "engine/RunTimes.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {

namespace {

// Users keep little on their stacks; a small stack lets thousands of them run at once.
constexpr std::size_t kUserStackSize = 256 * 1024;

long long ElapsedMs(std::chrono::steady_clock::time_point from) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - from).count();
}

}  // namespace

void VirtualUserThread(std::unique_ptr<VirtualUser> user) {
  RunState& run = *user->owner;
  const int fd = user->socket;
  const auto pause = run.pause();

  if (run.prefixConnect.load()) ControlExchange(fd, kConnectFrame);

  bool completed = true;
  for (const WorkItem& item : user->workItems) {
    if (run.abortRequested.load(std::memory_order_acquire)) {
      completed = false;
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    run.resultStore.markSent(item.resultKey, item.request->number);
    run.notifyOwner();

    std::optional<std::string> response = RequestExchange(fd, item.request->message, pause);
    if (!response) {
      completed = false;
      break;
    }
    const long long elapsed = ElapsedMs(t0);

    Answer answer;
    answer.relativeTime = FormatSpanMs(WallClockSeconds() - run.runStartTime.load());
    Classification c = ClassifyResponse(*response);
    answer.status = c.outcome == ResponseOutcome::Ok ? kStatusAnsweredOk : kStatusAnsweredError;
    answer.errorCode = std::move(c.errorCode);
    answer.responseTime = FormatResponseTime(elapsed);
    answer.response = std::move(*response);
    run.resultStore.recordAnswer(item.resultKey, std::move(answer));
    run.progressPosition.fetch_add(1, std::memory_order_relaxed);
    run.notifyOwner();
  }

  if (completed && run.suffixDisconnect.load()) ControlExchange(fd, kDisconnectFrame);

  RunState* owner = user->owner;
  user.reset();
  owner->activeUsers.fetch_sub(1, std::memory_order_acq_rel);
  owner->notifyOwner();
  owner->livingThreads.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {
void* ThreadEntry(void* arg) {
  VirtualUserThread(std::unique_ptr<VirtualUser>(static_cast<VirtualUser*>(arg)));
  return nullptr;
}
}  // namespace

bool StartVirtualUserThread(std::unique_ptr<VirtualUser>& user) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kUserStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  VirtualUser* raw = user.get();
  const int rc = pthread_create(&thread, &attributes, &ThreadEntry, raw);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return false;
  (void)user.release();
  return true;
}

}  // namespace corvane
