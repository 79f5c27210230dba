#include "engine/Run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/ArrivalClock.h"
#include "engine/DataFeed.h"
#include "engine/RunTimes.h"
#include "engine/VirtualUser.h"
#include "protocol/Connection.h"

namespace corvane {

namespace {

// How often the control thread closes finished seconds of the statistics while it waits.
constexpr std::chrono::milliseconds kStatisticsTick{200};

}  // namespace

std::string ThreadRefusedText(int error) {
  return std::string("the system refused a thread for this user: ") + std::strerror(error);
}

std::string SocketRefusedText(int error) {
  return std::string("the system refused a socket for this user: ") + std::strerror(error);
}

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::Idle:
      return "idle";
    case RunPhase::Connecting:
      return "connecting";
    case RunPhase::Running:
      return "running";
    case RunPhase::Ramping:
      return "ramping";
    case RunPhase::Stopping:
      return "stopping";
    case RunPhase::Finished:
      return "finished";
  }
  return "?";
}

Run::Run(RunPlan plan, ResultSink& sink, NotificationPump& pump, std::shared_ptr<Run> previous)
    : plan_(std::move(plan)), sink_(sink), pump_(pump), previous_(std::move(previous)) {
  if (!plan_.requests) plan_.requests = std::make_shared<std::vector<QueuedRequest>>();
  // One pass over the queue, in linear time however many requests and types it holds: the
  // distinct types in their first order, and the statistics' index of each request's type. The
  // statistics keep the first kMaxTypes types in the same order; the others count under -1.
  const std::vector<QueuedRequest>& requests = *plan_.requests;
  std::vector<std::string> types;
  std::unordered_map<std::string_view, int> indexOf;
  indexOf.reserve(std::min<std::size_t>(requests.size(), 1 << 20));
  typeOfRequest_.reserve(requests.size());
  for (const QueuedRequest& request : requests) {
    const auto [found, added] = indexOf.try_emplace(request.type(), -1);
    if (added && types.size() < stats::RunStatistics::kMaxTypes) {
      found->second = static_cast<int>(types.size());
      types.emplace_back(request.type());
    }
    typeOfRequest_.push_back(found->second);
  }
  const std::size_t folded = indexOf.size() - types.size();
  std::vector<std::uint64_t> perType(stats::RunStatistics::kMaxTypes + 1, 0);
  for (int type : typeOfRequest_) ++perType[type < 0 ? perType.size() - 1 : std::size_t(type)];
  for (std::size_t t = 0; t < perType.size(); ++t) {
    if (perType[t] == 0) continue;
    requestsPerType_.emplace_back(t + 1 == perType.size() ? -1 : static_cast<int>(t), perType[t]);
  }
  // Each loop records into a share of the statistics of its own, so that recording takes no
  // lock and loops never write the same counters.
  const int loopCount = EventLoops::CountFor(plan_.ioThreads, plan_.plannedUsers());
  if (dynamicRows()) {
    singleRequests_.reserve(requests.size());
    for (const QueuedRequest& request : requests) {
      singleRequests_.push_back(std::make_shared<const std::vector<QueuedRequest>>(1, request));
    }
  }
  statistics_ = std::make_unique<stats::RunStatistics>(std::move(types), loopCount, folded);
  if (plan_.secondListener) statistics_->setSecondListener(plan_.secondListener);
}

Run::~Run() {
  requestStop();
  join();
}

void Run::start() {
  {
    std::lock_guard lock(lock_);
    phase_ = plan_.rampupRun() ? RunPhase::Ramping : RunPhase::Connecting;
  }
  control_ = std::jthread([this](std::stop_token stop) { control(std::move(stop)); });
}

void Run::requestStop() {
  state_.abortRequested.store(true, std::memory_order_release);
  control_.request_stop();
  {
    std::lock_guard lock(lock_);
    stopRequested_ = true;
    // A shutdown wakes users blocked in a read or a send; the sockets themselves are closed
    // once no user can touch them any more, so a number freed here is never reused under a
    // running user.
    for (int fd : sockets_) ShutdownSocket(fd);
    // Users in a pause end it; the others are woken by their sockets.
    if (loops_) loops_->stopClients();
  }
  wake_.notify_all();
}

void Run::join() {
  std::lock_guard lock(joinLock_);
  if (control_.joinable()) control_.join();
}

RunPhase Run::phase() const {
  return locked(phase_);
}

RunOutcome Run::outcome() const {
  return locked(outcome_);
}

bool Run::scheduleDone() const {
  return locked(scheduleDone_);
}

bool Run::connected() const {
  return locked(connected_);
}

long Run::rowsCreated() const {
  return rowsCreated_.load();
}

std::int64_t Run::startTime() const {
  return state_.runStartTime.load();
}

std::int64_t Run::endTime() const {
  return locked(endTime_);
}

std::string Run::statusText() const {
  std::lock_guard lock(lock_);
  // Rows keep arriving after the schedule has started the last user: the summary waits for
  // them, and the status line says how many users are still at work.
  if (scheduleDone_ && phase_ != RunPhase::Finished) {
    return RampupTailStatusText(state_.runStartTime.load(), usersStarted_, usersPlanned_,
                                std::max(0, state_.activeUsers.load()));
  }
  return statusText_;
}

std::vector<int> Run::sockets() const {
  return locked(sockets_);
}

std::int64_t Run::elapsedMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               state_.steadyStart)
      .count();
}

std::int64_t Run::durationMicros() const {
  {
    std::lock_guard lock(lock_);
    if (phase_ == RunPhase::Finished) return durationMicros_;
  }
  return elapsedMicros();
}

int Run::socketError() const {
  return locked(socketError_);
}
std::string Run::connectError() const {
  return locked(connectError_);
}
int Run::usersNotStarted() const {
  return locked(usersNotStarted_);
}

std::int64_t Run::scheduleEndMicros() const {
  return locked(scheduleEndMicros_);
}

void Run::setPhase(RunPhase phase) {
  {
    std::lock_guard lock(lock_);
    if (phase_ == phase) return;
    phase_ = phase;
  }
  pump_.notify();
}

void Run::userEnded() {
  // Only the last user wakes the control thread: it waits for all of them.
  if (state_.livingThreads.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  { std::lock_guard lock(lock_); }
  wake_.notify_all();
}

void Run::control(std::stop_token stop) {
  if (previous_) {
    // The last users of an earlier rampup run may still be running: they end first.
    previous_->requestStop();
    previous_->join();
    previous_.reset();
  }
  if (plan_.rampupRun()) {
    runRampup(stop);
  } else {
    runNormal(stop);
  }
}

Run::Opened Run::openConnection(const std::stop_token& stop, const Resolution& host, int* opened) {
  if (stop.stop_requested()) return Opened::Stopped;
  if (host.addresses.empty()) {
    std::lock_guard lock(lock_);
    connectError_ = CannotResolveText(plan_.settings.host, host.error);
    return Opened::NotResolved;
  }
  const Opening opening = OpenConnection(
      host.addresses, static_cast<std::uint16_t>(plan_.settings.port), stop,
      std::chrono::milliseconds(plan_.settings.connectTimeoutMs),
      [this](int fd) {
        std::lock_guard lock(lock_);
        sockets_.push_back(fd);
        return !stopRequested_;
      },
      [this](int fd) {
        // Out of the list before it is closed, so that requestStop never shuts down a number
        // the system may already have given to something else.
        std::lock_guard lock(lock_);
        std::erase(sockets_, fd);
      },
      // The users wait for their sockets on event loops.
      true);
  switch (opening.result) {
    case Opening::Result::Connected:
      break;
    case Opening::Result::NoSocket: {
      std::lock_guard lock(lock_);
      socketError_ = opening.error;
      return Opened::NoSocket;
    }
    case Opening::Result::Unreachable: {
      std::lock_guard lock(lock_);
      connectError_ = CannotReachText(plan_.settings.host, plan_.settings.port, opening.error);
      return Opened::Refused;
    }
    case Opening::Result::Stopped:
      return Opened::Stopped;
  }
  if (opened) *opened = opening.fd;
  return Opened::Yes;
}

void Run::startLoops(const Resolution& host) {
  const bool serverHere =
      std::any_of(host.addresses.begin(), host.addresses.end(), IsOnThisComputer);
  auto loops = std::make_unique<EventLoops>(plan_.ioThreads, plan_.plannedUsers(), serverHere);
  std::lock_guard lock(lock_);
  if (plan_.load.openModel()) {
    // Loop i takes arrivals i, i + loops, i + 2 loops, ... of the one schedule of the run.
    const auto count = static_cast<std::uint64_t>(loops->size());
    // A part of a distributed run takes every arrivalStride-th of them, from arrivalOffset.
    const std::uint64_t stride = plan_.arrivalStride == 0 ? 1 : plan_.arrivalStride;
    for (int i = 0; i < loops->size(); ++i) {
      unadoptedClocks_.push_back(std::make_unique<ArrivalClock>(
          *this, i, plan_.arrivalOffset + stride * static_cast<std::uint64_t>(i), stride * count));
      clocks_.push_back(unadoptedClocks_.back().get());
    }
  }
  loops_ = std::move(loops);
}

void Run::beginRun(const Resolution& host) {
  startLoops(host);
  state_.wallStartMicros = WallMicrosNow();
  state_.runStartTime = state_.wallStartMicros / 1'000'000;
  state_.steadyStart = std::chrono::steady_clock::now();
  if (plan_.load.durationMs > 0 && !plan_.load.openModel()) {
    endsAt_ = state_.steadyStart + std::chrono::milliseconds(plan_.load.durationMs);
  }
  sink_.runStarted();
  std::lock_guard lock(lock_);
  begun_ = true;
  statusText_ = StartStatusText(state_.runStartTime.load());
}

void Run::runNormal(std::stop_token stop) {
  const Resolution host = ResolveHost(plan_.settings.host);
  for (int u = 0; u < plan_.settings.userCount; ++u) {
    switch (openConnection(stop, host)) {
      case Opened::Yes:
        continue;
      case Opened::NotResolved:
      case Opened::Refused:
        finish(RunOutcome::NotConnected);
        return;
      case Opened::NoSocket:
        finish(RunOutcome::SocketFailed);
        return;
      case Opened::Stopped:
        finish(RunOutcome::Aborted);
        return;
    }
  }
  {
    std::lock_guard lock(lock_);
    connected_ = true;
  }
  if (plan_.startGate && !plan_.startGate(stop)) {
    finish(RunOutcome::Aborted);
    return;
  }
  beginRun(host);
  setPhase(RunPhase::Running);
  const std::vector<int> sockets = this->sockets();
  for (int u = 1; u <= plan_.settings.userCount && !stop.stop_requested(); ++u) {
    startUser(plan_.firstUser + u - 1, sockets[static_cast<std::size_t>(u - 1)]);
  }
  if (plan_.load.openModel()) startSchedule(stop);
  waitForUsers(stop);
  finish(state_.abortRequested.load() ? RunOutcome::Aborted : RunOutcome::Completed);
}

void Run::runRampup(std::stop_token stop) {
  {
    std::lock_guard lock(lock_);
    connected_ = true;
  }
  if (plan_.startGate && !plan_.startGate(stop)) {
    finish(RunOutcome::Aborted);
    return;
  }
  // Each user resolves the host when it starts; this first look tells where the server is.
  beginRun(ResolveHost(plan_.settings.host));
  pump_.notify();
  const RampupSettings& r = plan_.rampup;
  const std::vector<int> counts = RampupStartCounts(r.initialUsers, r.stepUsers, r.maximumUsers);
  {
    std::lock_guard lock(lock_);
    for (int count : counts) usersPlanned_ += count;
  }
  const auto stepWait =
      std::chrono::milliseconds(kRampupPauseMs) * RampupPausesPerStep(r.rampTimeMs);
  int next = 0;
  for (std::size_t point = 0; point < counts.size() && !stop.stop_requested(); ++point) {
    if (point > 0) pause(stop, stepWait);
    for (int j = 0; j < counts[point] && !stop.stop_requested(); ++j) {
      const int number = plan_.firstUser - 1 + ++next;
      // Each user gets its own connection when it starts; one that cannot be opened is not
      // started, and the schedule goes on.
      const Resolution host = ResolveHost(plan_.settings.host);
      int fd = -1;
      const Opened opened = openConnection(stop, host, &fd);
      if (opened == Opened::Stopped) break;
      if (opened != Opened::Yes) {
        // Its requests are still rows of the run, unanswered, saying why.
        addUnstartedUser(number, opened == Opened::NoSocket
                                     ? SocketRefusedText(socketError())
                                     : "could not connect: " + connectError());
        continue;
      }
      {
        std::lock_guard lock(lock_);
        ++usersConnected_;
      }
      startUser(number, fd);
    }
    pump_.notify();
  }
  {
    std::lock_guard lock(lock_);
    scheduleDone_ = true;
    scheduleEndMicros_ = elapsedMicros();
    if (phase_ == RunPhase::Ramping) phase_ = RunPhase::Running;
  }
  pump_.notify();
  waitForUsers(stop);
  finish(state_.abortRequested.load() ? RunOutcome::Aborted : RunOutcome::Completed);
}

UserRows Run::addRequestRow(int user, int iteration, std::size_t queueIndex) {
  UserRows rows;
  rows.user = user;
  rows.iterations = 1;
  rows.requests = singleRequests_[queueIndex];
  rows.firstIteration = iteration;
  rows.queueOffset = queueIndex;
  rows.firstKey = sink_.addUserRows(user, 1, *rows.requests, iteration);
  statistics_->addPlanned(typeOfRequest_[queueIndex], 1);
  rowsCreated_.fetch_add(1, std::memory_order_relaxed);
  return rows;
}

ArrivalClock* Run::clockOf(int shard) const {
  // Filled before the first user starts and emptied only once every user has ended.
  const auto index = static_cast<std::size_t>(shard);
  return index < clocks_.size() ? clocks_[index] : nullptr;
}

void Run::userReady() {
  state_.usersReady.fetch_add(1, std::memory_order_acq_rel);
  if (!plan_.load.openModel()) return;
  { std::lock_guard lock(lock_); }
  wake_.notify_all();
}

void Run::dataRanOut() {
  if (state_.dataRanOut.exchange(true)) return;
  std::lock_guard lock(lock_);
  endNote_ = plan_.data ? plan_.data->exhaustedText() : std::string();
}

std::string Run::endNote() const {
  return locked(endNote_);
}

std::int64_t Run::plannedMicros() const {
  return plan_.load.plannedMs() * 1000;
}

std::int64_t Run::timeLeftMicros() const {
  const std::int64_t planned = plannedMicros();
  if (planned <= 0) return 0;
  std::int64_t since = 0;
  {
    std::lock_guard lock(lock_);
    if (phase_ == RunPhase::Finished) return 0;
    if (plan_.load.openModel()) {
      if (!scheduleStarted_) return planned;
      since = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - scheduleZero_)
                  .count();
    } else if (!begun_) {
      return planned;
    }
  }
  if (!plan_.load.openModel()) since = elapsedMicros();
  return std::clamp<std::int64_t>(planned - since, 0, planned);
}

void Run::startSchedule(std::stop_token stop) {
  {
    std::unique_lock lock(lock_);
    wake_.wait(lock, stop, [this] { return state_.usersReady.load() >= usersStarted_; });
    if (stop.stop_requested() || clocks_.empty()) return;
    // Every connection is ready: the schedule's time begins now on every loop at once.
    scheduleZero_ = std::chrono::steady_clock::now();
    scheduleStarted_ = true;
  }
  for (std::size_t i = 0; i < unadoptedClocks_.size(); ++i) {
    unadoptedClocks_[i]->setZero(scheduleZero_);
    state_.livingThreads.fetch_add(1);
    loops_->loop(static_cast<int>(i)).adopt(std::move(unadoptedClocks_[i]));
  }
  unadoptedClocks_.clear();
  pump_.notify();
}

UserRows Run::planUser(int number) {
  UserRows rows;
  rows.user = number;
  if (dynamicRows()) {
    // Its rows come one request at a time, as it sends them.
    rows.iterations = 0;
    rows.requests = plan_.requests;
    return rows;
  }
  rows.iterations = plan_.settings.iterations;
  rows.requests = plan_.requests;
  rows.firstKey = sink_.addUserRows(number, plan_.settings.iterations, *plan_.requests);
  for (const auto& [type, requests] : requestsPerType_) {
    statistics_->addPlanned(type, requests * static_cast<std::uint64_t>(rows.iterations));
  }
  rowsCreated_.fetch_add(static_cast<long>(rows.count()));
  return rows;
}

void Run::addUnstartedUser(int number, const std::string& reason) {
  userNotStarted(planUser(number), reason);
  pump_.notify();
}

void Run::userNotStarted(const UserRows& rows, const std::string& reason) {
  sink_.userEnded(rows, 0, false, reason);
  std::lock_guard lock(lock_);
  ++usersNotStarted_;
  ++notStartedReasons_[reason];
}

void Run::startUser(int number, int socket) {
  EventLoops* loops;
  {
    std::lock_guard lock(lock_);
    loops = loops_.get();
  }
  UserRows rows = planUser(number);
  if (loops == nullptr || loops->size() == 0) {
    // The system refused every thread of the loops: this user's rows stay unanswered, saying
    // why, and so do the others'.
    userNotStarted(rows, ThreadRefusedText(loops ? loops->error() : EAGAIN));
    pump_.notify();
    return;
  }
  const int loop = loops->loopOf(number);
  // Counted before it starts, so that a user that ends at once never ends the run while a
  // later user is still to come.
  state_.activeUsers.fetch_add(1);
  state_.livingThreads.fetch_add(1);
  {
    std::lock_guard lock(lock_);
    ++usersStarted_;
  }
  loops->loop(loop).adopt(std::make_unique<VirtualUser>(*this, loop, socket, std::move(rows)));
  pump_.notify();
}

std::vector<std::pair<std::string, int>> Run::notStartedReasons() const {
  std::lock_guard lock(lock_);
  return {notStartedReasons_.begin(), notStartedReasons_.end()};
}

int Run::usersConnected() const {
  return locked(usersConnected_);
}

void Run::pause(const std::stop_token& stop, std::chrono::milliseconds time) {
  // Measured against a deadline, so that the owner's refreshes in between never stretch it.
  const auto deadline = std::chrono::steady_clock::now() + time;
  std::unique_lock lock(lock_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto slice = std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(kRampupPauseMs));
    wake_.wait_for(lock, stop, slice, [] { return false; });
    lock.unlock();
    statistics_->closeSeconds(elapsedMicros(), state_.activeUsers.load());
    // The rows are shown again after every pause, as the schedule always did.
    pump_.notify();
    lock.lock();
  }
}

void Run::waitForUsers(std::stop_token stop) {
  std::unique_lock lock(lock_);
  while (state_.livingThreads.load() > 0) {
    if (stop.stop_requested() && phase_ != RunPhase::Stopping) {
      phase_ = RunPhase::Stopping;
      lock.unlock();
      pump_.notify();
      lock.lock();
    }
    const auto done = [this] { return state_.livingThreads.load() == 0; };
    if (stop.stop_requested()) {
      wake_.wait_for(lock, kStatisticsTick, done);
    } else {
      wake_.wait_for(lock, stop, kStatisticsTick, done);
    }
    lock.unlock();
    statistics_->closeSeconds(elapsedMicros(), std::max(0, state_.activeUsers.load()));
    lock.lock();
  }
}

void Run::closeSockets() {
  std::vector<int> sockets;
  {
    std::lock_guard lock(lock_);
    sockets.swap(sockets_);
    connected_ = false;
  }
  // Nothing waits on them any more: closing them sends the peers their end of stream.
  for (int fd : sockets) ::close(fd);
}

void Run::finish(RunOutcome outcome) {
  bool rowsMade;
  {
    std::lock_guard lock(lock_);
    rowsMade = begun_;
  }
  if (!plan_.rampupRun()) state_.activeUsers = -1;
  if (rowsMade) sink_.runEnded(outcome == RunOutcome::Aborted);
  const std::int64_t ended = elapsedMicros();
  statistics_->closeAll(ended, 0);
  // Every user has ended: the loops go, and the users with them.
  std::unique_ptr<EventLoops> loops;
  {
    std::lock_guard lock(lock_);
    loops.swap(loops_);
  }
  loops.reset();
  {
    std::lock_guard lock(lock_);
    clocks_.clear();
  }
  unadoptedClocks_.clear();
  closeSockets();
  {
    std::lock_guard lock(lock_);
    if (rowsMade) {
      endTime_ = WallClockSeconds();
      statusText_ = SummaryStatusText(state_.runStartTime.load(), endTime_);
    }
    outcome_ = outcome;
    durationMicros_ = ended;
    phase_ = RunPhase::Finished;
  }
  pump_.notify();
}

}  // namespace corvane
