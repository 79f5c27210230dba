#include "engine/RunController.h"

#include <chrono>
#include <thread>
#include <utility>

#include "engine/RunTimes.h"
#include "protocol/Connection.h"

namespace corvane {

const char* const kNotConnectedText =
    "Not connected to Corvane. Possible reasons are -\n\n1. Corvane is not started.\n2. Corvane "
    "is not running.\n3. Corvane is running on different port.\n\n\nDo you want to connect?";

namespace {

// Shows the busy cursor for the life of a command, on every way out.
class BusyScope {
 public:
  explicit BusyScope(RunHost& host) : host_(host) { host_.setBusy(true); }
  ~BusyScope() { host_.setBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  RunHost& host_;
};

void BrieflyYield() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

RunController::RunController(RunHost& host, Prompter& prompter, ServerLauncher& launcher)
    : host_(host), prompter_(prompter), launcher_(launcher), state_(host) {}

RunController::~RunController() {
  state_.abortRequested = true;
  for (int fd : userSockets_) ShutdownSocket(fd);
  while (state_.livingThreads.load() > 0) BrieflyYield();
  for (int fd : userSockets_) CloseSocket(fd);
}

bool RunController::runInProgress() const {
  return normalRunActive_ || rampupRunning_ || state_.activeUsers.load() > 0;
}

int RunController::CountCheckedRequests() const {
  int count = 0;
  for (const QueuedRequest& request : host_.requestQueue()) count += request.checked ? 1 : 0;
  return count;
}

std::shared_ptr<const std::vector<QueuedRequest>> RunController::checkedRequests() const {
  auto checked = std::make_shared<std::vector<QueuedRequest>>();
  for (QueuedRequest& request : host_.requestQueue()) {
    if (request.checked) checked->push_back(std::move(request));
  }
  return checked;
}

void RunController::applyRunFlags(const RunSettings& settings) {
  state_.prefixConnect = settings.prefixConnect;
  state_.suffixDisconnect = settings.suffixDisconnect;
}

void RunController::setStatus(std::string text) {
  statusText_ = std::move(text);
  host_.showStatus(statusText_);
}

void RunController::startRun(long progressTotal) {
  state_.abortRequested = false;
  // The warning icons of an aborted run last until the next run refreshes the rows.
  state_.resultStore.clearAborted();
  host_.enableRunControls(false);
  progressTotal_ = progressTotal;
  state_.progressPosition = 0;
  host_.setProgressRange(progressTotal);
  state_.runStartTime = WallClockSeconds();
  setStatus(StartStatusText(state_.runStartTime.load()));
}

void RunController::OnSend() {
  if (rampup.rampupEnabled) {
    if (rampupRunning_) {
      prompter_.message(kRampupRunningText);
      return;
    }
    host_.startRampup();
    return;
  }
  if (normalRunActive_ || rampupRunning_) return;

  const std::optional<RunSettings> settings = host_.readSettings();
  if (!settings) return;
  state_.resultStore.resetSequence();

  // Checked before connecting, so that a Send with nothing to send leaves no connection open.
  if (CountCheckedRequests() < 1) {
    prompter_.message(kNoCheckedRequestText);
    return;
  }

  {
    // Every run starts from a fresh set of connections, whatever an earlier run left open.
    BusyScope busy(host_);
    openConnections(*settings);
  }
  state_.activeUsers = 0;
  if (!connected_) {
    notConnectedPrompt();
    return;
  }

  applyRunFlags(*settings);
  const auto checked = checkedRequests();
  const long total = static_cast<long>(settings->iterations) * settings->userCount *
                     static_cast<long>(checked->size());
  startRun(total);
  normalRunActive_ = true;
  state_.resultStore.reserve(state_.resultStore.size() + static_cast<std::size_t>(total));
  for (int u = 1; u <= settings->userCount; ++u) {
    startUser(u, userSockets_[static_cast<std::size_t>(u - 1)], settings->iterations, checked);
  }
  host_.resultRowsAdded();
}

void RunController::startUser(int userNumber, int socket, int iterations,
                              const std::shared_ptr<const std::vector<QueuedRequest>>& checked) {
  auto user = std::make_unique<VirtualUser>();
  user->owner = &state_;
  user->socket = socket;
  user->requests = checked;
  user->workItems.reserve(static_cast<std::size_t>(iterations) * checked->size());
  for (int i = 1; i <= iterations; ++i) {
    for (const QueuedRequest& request : *checked) {
      const int key = state_.resultStore.addRow(userNumber, i, request.number);
      user->workItems.push_back(WorkItem{&request, key});
    }
  }
  // Counted from creation, so that a user that ends at once never brings the count to zero
  // while a later user of the same run has yet to begin.
  state_.activeUsers.fetch_add(1);
  state_.livingThreads.fetch_add(1);
  if (!StartVirtualUserThread(user)) {
    // The system refused another thread: this user's rows stay queued, as for a user whose
    // connection failed, and the run goes on with the others.
    state_.activeUsers.fetch_sub(1);
    state_.livingThreads.fetch_sub(1);
    state_.notifyOwner();
  }
}

void RunController::OnAbort() {
  state_.abortRequested = true;
  // A shutdown wakes users blocked in a read; the sockets themselves are closed once no user
  // can touch them any more, so a number freed here is never reused under a running user.
  for (int fd : userSockets_) ShutdownSocket(fd);
  while (state_.activeUsers.load() > 0) {
    host_.processEvents();
    if (state_.activeUsers.load() > 0) BrieflyYield();
  }
  host_.enableRunControls(true);
}

void RunController::Shutdown() {
  rampupCancelled_ = true;
  state_.abortRequested = true;
  for (int fd : userSockets_) ShutdownSocket(fd);
  while (state_.livingThreads.load() > 0) {
    host_.processEvents();
    if (state_.livingThreads.load() > 0) BrieflyYield();
  }
  closeConnections();
  normalRunActive_ = false;
}

void RunController::OnConnect() {
  BusyScope busy(host_);
  if (connected_) {
    closeConnections();
    host_.connectionChanged(false);
    host_.enableSettings(true);
    return;
  }
  const std::optional<RunSettings> settings = host_.readSettings();
  if (!settings) return;
  openConnections(*settings);
}

void RunController::closeConnections() {
  if (state_.activeUsers.load() > 0) {
    // Users of an earlier run (a rampup run leaves its last users running) still hold these
    // sockets: stop them before the sockets go away.
    OnAbort();
  }
  for (int fd : userSockets_) CloseSocket(fd);
  userSockets_.clear();
  connected_ = false;
}

void RunController::openConnections(const RunSettings& settings) {
  closeConnections();
  const std::optional<in_addr> address = ResolveHost(settings.host);
  if (!address) return;
  for (int i = 0; i < settings.userCount; ++i) {
    const int fd = CreateTcpSocket();
    if (fd < 0) {
      prompter_.message(kSocketFailedText);
      return;
    }
    userSockets_.push_back(fd);
    if (!ConnectSocket(fd, *address, static_cast<std::uint16_t>(settings.port))) return;
  }
  connected_ = true;
  host_.connectionChanged(true);
  host_.enableSettings(false);
}

void RunController::notConnectedPrompt() {
  if (!prompter_.askYesNo(kNotConnectedText)) return;
  if (launcher_.findServerWindow()) {
    host_.postSend();
    return;
  }
  const std::string folder = launcher_.programFolder();
  launcher_.launch(ServerPathIn(launcher_, folder), folder);
  launcher_.waitAfterLaunch();
  if (launcher_.findServerWindow()) {
    host_.postSend();
    return;
  }
  const std::optional<std::string> chosen =
      prompter_.chooseFileToOpen(folder, kServerProgramPattern);
  if (!chosen) return;
  const auto slash = chosen->find_last_of('/');
  const std::string chosenFolder = slash == std::string::npos ? "." : chosen->substr(0, slash);
  launcher_.launch(*chosen, chosenFolder.empty() ? "/" : chosenFolder);
  launcher_.waitAfterLaunch();
  if (launcher_.findServerWindow()) {
    host_.postSend();
  } else {
    prompter_.message(kUnableToStartText);
  }
}

void RunController::OnResultUpdate() {
  state_.takeNotification();
  if (!normalRunActive_) {
    // Rampup runs never complete here; their rows are refreshed on every notification.
    host_.refreshResults();
    return;
  }
  const int active = state_.activeUsers.load();
  if (active >= 0 && !state_.abortRequested.load()) host_.refreshResults();
  if (active == 0) completeRun();
}

void RunController::completeRun() {
  runEndTime_ = WallClockSeconds();
  setStatus(SummaryStatusText(state_.runStartTime.load(), runEndTime_));
  state_.activeUsers = -1;
  normalRunActive_ = false;
  host_.enableRunControls(true);
  const bool aborted = state_.abortRequested.load();
  if (aborted) state_.resultStore.markAborted();
  // The last responses are on screen before the message says the run is over.
  host_.refreshResults();
  host_.runFinished(aborted);
  prompter_.message(aborted ? kProcessAbortedText : kProcessCompletedText);
  if (connected_) {
    OnConnect();
  } else {
    closeConnections();
  }
  state_.progressPosition = 0;
  host_.progressReset();
}

void RunController::RunRampup() {
  if (rampupRunning_) {
    prompter_.message(kRampupRunningText);
    return;
  }
  BusyScope busy(host_);
  OnAbort();
  closeConnections();
  connected_ = true;
  host_.connectionChanged(true);
  host_.enableSettings(false);
  state_.resultStore.resetSequence();
  state_.activeUsers = 0;

  if (CountCheckedRequests() < 1) {
    prompter_.message(kNoCheckedRequestText);
    return;
  }
  const std::optional<RunSettings> settings = host_.readSettings();
  if (!settings) return;
  applyRunFlags(*settings);

  const auto checked = checkedRequests();
  const std::vector<int> counts =
      RampupStartCounts(rampup.initialUsers, rampup.stepUsers, rampup.maximumUsers);
  long users = 0;
  for (int c : counts) users += c;
  rampupRunning_ = true;
  rampupCancelled_ = false;
  startRun(static_cast<long>(settings->iterations) * users * static_cast<long>(checked->size()));

  int next = 0;
  for (std::size_t point = 0; point < counts.size() && !rampupCancelled_; ++point) {
    if (point > 0) {
      for (int p = RampupPausesPerStep(rampup.rampTimeMs); p > 0 && !rampupCancelled_; --p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRampupPauseMs));
        host_.processEvents();
        host_.refreshResults();
      }
    }
    for (int j = 0; j < counts[point] && !rampupCancelled_; ++j) {
      startRampupUser(*settings, next++, checked);
    }
    host_.resultRowsAdded();
  }

  runEndTime_ = WallClockSeconds();
  setStatus(SummaryStatusText(state_.runStartTime.load(), runEndTime_));
  rampupRunning_ = false;
  host_.enableRunControls(true);
}

void RunController::startRampupUser(const RunSettings& settings, int n,
                                    const std::shared_ptr<const std::vector<QueuedRequest>>& checked) {
  const std::optional<in_addr> address = ResolveHost(settings.host);
  if (!address) return;
  const int fd = CreateTcpSocket();
  if (fd < 0) return;
  userSockets_.push_back(fd);
  if (!ConnectSocket(fd, *address, static_cast<std::uint16_t>(settings.port))) return;
  startUser(n + 1, fd, settings.iterations, checked);
}

}  // namespace corvane
