#include "engine/RunController.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "engine/DataFeed.h"
#include "engine/RunTimes.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {

const char* const kNotConnectedText =
    "Not connected to Corvane. Possible reasons are -\n\n1. Corvane is not started.\n2. Corvane "
    "is not running.\n3. Corvane is running on different port.\n\n\nDo you want to connect?";

std::string OtherPortQuestion(const ServerEndpoint& found, int configuredPort) {
  return "The server is running at " + found.host + ":" + std::to_string(found.port) +
         ", not at port " + std::to_string(configuredPort) + ". Use port " +
         std::to_string(found.port) + "?";
}

std::string OutOfDescriptorsText(int error) {
  if (error != EMFILE && error != ENFILE) return {};
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const std::string soft =
      limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur);
  if (error == ENFILE) {
    return "The system has run out of file descriptors (every process together). Close other "
           "programs or raise fs.file-max, or use fewer users.";
  }
  return "The tester has run out of file descriptors: it may have " + soft +
         " open at once, and every user takes one. Raise the limit (for example \"ulimit -n " +
         std::to_string(
             std::max<rlim_t>(limit.rlim_max == RLIM_INFINITY ? 65536 : limit.rlim_max, 1)) +
         "\" in the shell that starts the tester) or use fewer users.";
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

long DescriptorsNeeded(long users, int loops) {
  // The files the runner writes, the resolver, the standard streams: a few.
  constexpr long kOwnFiles = 16;
  long open = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++open;
  }
  return users + open + 2L * loops + kOwnFiles;
}

std::string TooFewDescriptorsText(long users, int loops) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  const long needed = DescriptorsNeeded(users, loops);
  if (needed <= static_cast<long>(limit.rlim_cur)) return {};
  const std::string soft = std::to_string(limit.rlim_cur);
  const std::string hard =
      limit.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_max);
  return std::to_string(users) + (users == 1 ? " user needs" : " users need") + " about " +
         std::to_string(needed) +
         " file descriptors (one a user, and some of the tester's own), but the tester may "
         "have only " +
         soft + " open at once (hard limit " + hard +
         "). Raise the limit before starting it, for example \"ulimit -n " +
         std::to_string(needed) +
         "\" in the shell (above the hard limit only as root, or after raising \"nofile\" for "
         "your user in /etc/security/limits.conf; for a service, LimitNOFILE=), or use fewer "
         "users.";
}

std::string RequestTooLongText(int number, std::size_t bodyBytes) {
  return "Request #" + std::to_string(number) +
         " cannot be sent: with its closing \"|\" it holds " + std::to_string(bodyBytes) +
         " bytes, and a request frame holds at most " + std::to_string(kMaxRequestBody) + ".";
}

RunController::RunController(RunHost& host, Prompter& prompter, ServerLauncher& launcher,
                             ResultSink& sink, std::function<void()> wake)
    : host_(host), prompter_(prompter), launcher_(launcher), pump_(std::move(wake)), sink_(sink) {}

RunController::~RunController() {
  Shutdown();
}

RunState& RunController::state() {
  return run_ ? run_->state() : idleState_;
}

RunPhase RunController::phase() const {
  return run_ ? run_->phase() : RunPhase::Idle;
}

bool RunController::runInProgress() const {
  return waiting() || (run_ && !(run_->finished() && endHandled_));
}

bool RunController::rampupRunning() const {
  return run_ && run_->plan().rampupRun() && !run_->scheduleDone() && !run_->finished();
}

bool RunController::connected() const {
  return ownConnected_ || (run_ && run_->connected());
}

std::vector<int> RunController::userSockets() const {
  if (!ownSockets_.empty() || !run_) return ownSockets_;
  return run_->sockets();
}

bool RunController::lastUsersRunning() const {
  return !waiting() && run_ && !(run_->finished() && endHandled_) && run_->plan().rampupRun() &&
         run_->scheduleDone();
}

std::string RunController::statusText() const {
  if (!run_) return {};
  // A run that could not connect has no times to show: the status line says why instead.
  if (run_->outcome() == RunOutcome::NotConnected) return run_->connectError();
  return run_->statusText();
}

long RunController::progressPosition() const {
  if (!run_) return 0;
  // The completion of a normal run puts the indicator back to 0.
  if (endHandled_ && !run_->plan().rampupRun()) return 0;
  return run_->state().progressPosition.load(std::memory_order_relaxed);
}

std::int64_t RunController::runStartTime() const {
  return run_ ? run_->startTime() : 0;
}
std::int64_t RunController::runEndTime() const {
  return run_ ? run_->endTime() : 0;
}

void RunController::OnSend() {
  const bool rampupMode = rampup.rampupEnabled;
  if (rampupMode && rampupRunning()) {
    // Abort is offered all the while the schedule runs, unless it has been pressed already.
    prompter_.message(run_->state().abortRequested.load() ? kRunStoppingText : kRampupRunningText);
    return;
  }
  if (runInProgress() && !lastUsersRunning()) return;

  const std::optional<RunSettings> settings = host_.readSettings();
  if (!settings) return;
  // Checked before connecting, so that a Send with nothing to send leaves no connection open.
  auto requests = std::make_shared<std::vector<QueuedRequest>>();
  for (QueuedRequest& request : host_.requestQueue()) {
    if (request.checked) requests->push_back(std::move(request));
  }
  if (requests->empty()) {
    prompter_.message(kNoCheckedRequestText);
    return;
  }
  // A body too long for the length field would reach the server as two requests.
  for (const QueuedRequest& request : *requests) {
    if (!FitsRequestFrame(request.message)) {
      prompter_.message(RequestTooLongText(request.number, request.message.size() + 1));
      return;
    }
  }

  RunPlan plan;
  plan.settings = *settings;
  plan.rampup = rampup;
  plan.pause = pause;
  plan.ioThreads = ioThreads;
  plan.load = load;
  if (auto problem = plan.loadProblem()) {
    prompter_.message("The load profile cannot run: " + *problem + ".");
    return;
  }
  // The data file is read and every placeholder checked before anything connects.
  std::optional<DataTable> table;
  if (!load.dataFile.empty()) {
    LoadedDataTable loaded = LoadDataTable(load.dataFile);
    if (!loaded.table) {
      prompter_.message(loaded.error);
      return;
    }
    table = std::move(loaded.table);
  }
  PreparedDataFeed data =
      PrepareDataFeed(*requests, std::move(table), load.dataOrder, load.dataWrap);
  if (!data.feed) {
    prompter_.message(data.error);
    return;
  }
  if (data.feed->anyUses()) plan.data = std::move(data.feed);
  plan.requests = std::move(requests);
  if (preparePlan) preparePlan(plan);

  // Every run starts from a fresh set of connections, whatever the Connect command left open.
  closeOwnSockets();
  sink_.runPlanned();
  progressTotal_ = plan.plannedRows();
  endHandled_ = false;
  // A run still going (the last users of a rampup run) is stopped by the new run's own
  // thread before it begins, so nothing here waits for it.
  std::shared_ptr<Run> previous = run_ && !run_->finished() ? run_ : nullptr;
  run_ = std::make_shared<Run>(std::move(plan), sink_, pump_, std::move(previous));
  run_->start();
  host_.runChanged();
}

void RunController::OnAbort() {
  if (run_) run_->requestStop();
  if (waiting()) stopTask();
  for (int fd : ownSockets_) ShutdownSocket(fd);
  host_.runChanged();
}

void RunController::Shutdown() {
  stopTask();
  if (run_) {
    run_->requestStop();
    run_->join();
  }
  closeOwnSockets();
}

void RunController::startTask(std::function<void(std::stop_token)> work,
                              std::function<void()> done) {
  stopTask();
  afterTask_ = std::move(done);
  taskDone_.store(false);
  task_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
    work(stop);
    taskDone_.store(true);
    pump_.notify();
  });
  host_.runChanged();
}

void RunController::stopTask() {
  if (!task_.joinable()) return;
  task_.request_stop();
  endTask();
}

std::function<void()> RunController::endTask() {
  task_.join();
  task_ = std::jthread();
  return std::exchange(afterTask_, nullptr);
}

void RunController::closeOwnSockets() {
  for (int fd : ownSockets_) CloseSocket(fd);
  ownSockets_.clear();
  ownConnected_ = false;
}

void RunController::OnConnect() {
  if (runInProgress()) return;
  if (ownConnected_) {
    closeOwnSockets();
    host_.runChanged();
    return;
  }
  const std::optional<RunSettings> settings = host_.readSettings();
  if (!settings) return;
  closeOwnSockets();
  // Resolving and connecting may each wait for seconds: they go on off the owner's thread, and
  // their result comes back to it.
  struct Result {
    std::vector<int> sockets;
    bool complete = false;
    bool noSocket = false;
  };
  auto result = std::make_shared<Result>();
  startTask(
      [result, host = settings->host, port = settings->port,
       users = settings->userCount](std::stop_token stop) {
        const Resolution resolved = ResolveHost(host);
        if (resolved.addresses.empty()) return;
        for (int i = 0; i < users; ++i) {
          const Opening opening =
              OpenConnection(resolved.addresses, static_cast<std::uint16_t>(port), stop);
          if (opening.result != Opening::Result::Connected) {
            result->noSocket = opening.result == Opening::Result::NoSocket;
            return;
          }
          result->sockets.push_back(opening.fd);
        }
        result->complete = !stop.stop_requested();
      },
      [this, result] {
        ownSockets_ = std::move(result->sockets);
        if (!result->complete) closeOwnSockets();
        ownConnected_ = result->complete;
        if (result->noSocket) prompter_.message(kSocketFailedText);
      });
}

void RunController::OnResultUpdate() {
  pump_.take();
  if (task_.joinable() && taskDone_.load()) {
    if (const std::function<void()> after = endTask()) after();
  }
  if (run_ && !endHandled_ && run_->finished()) {
    handleEnd();
    return;
  }
  host_.runChanged();
}

void RunController::handleEnd() {
  endHandled_ = true;
  // Every thread of the run has returned once it has finished; the join is immediate.
  run_->join();
  switch (run_->outcome()) {
    case RunOutcome::NotConnected:
      host_.runChanged();
      notConnectedPrompt();
      return;
    case RunOutcome::SocketFailed: {
      host_.runChanged();
      prompter_.message(kSocketFailedText);
      // Out of descriptors, starting the server would not help: say what would.
      const std::string why = OutOfDescriptorsText(run_->socketError());
      if (!why.empty()) {
        prompter_.message(why);
        return;
      }
      notConnectedPrompt();
      return;
    }
    case RunOutcome::Completed:
    case RunOutcome::Aborted:
    case RunOutcome::None:
      break;
  }
  host_.runChanged();
  if (run_->plan().rampupRun()) return;  // rampup runs end without a completion step
  const bool aborted = run_->outcome() == RunOutcome::Aborted;
  // The last responses are on screen before the message says the run is over.
  host_.runFinished(aborted);
  if (announceCompletion) prompter_.message(aborted ? kProcessAbortedText : kProcessCompletedText);
}

void RunController::notConnectedPrompt() {
  if (!prompter_.askYesNo(kNotConnectedText)) return;
  const std::string folder = launcher_.programFolder();
  // The demo server is started where the settings look for it.
  const std::optional<RunSettings> settings = host_.readSettings();
  const int port = settings ? settings->port : 0;
  searchForServer(ServerPathIn(launcher_, folder), folder, port, true);
}

void RunController::searchForServer(const std::string& program, const std::string& folder, int port,
                                    bool chooseNext) {
  // Looking for the server waits up to 2 s, starting it up to 1 s more: off the owner's thread.
  // The first search looks before it starts the program; the program the user chose is
  // started at once.
  auto found = std::make_shared<bool>(false);
  startTask(
      [this, found, program, folder, port, chooseNext](std::stop_token stop) {
        if (chooseNext && launcher_.findServerWindow(stop)) {
          *found = true;
          return;
        }
        if (stop.stop_requested()) return;
        launcher_.launch(program, folder,
                         port > 0 ? ServerArguments(program, port) : std::vector<std::string>{});
        launcher_.waitAfterLaunch(stop);
        *found = !stop.stop_requested() && launcher_.findServerWindow(stop);
      },
      [this, found, chooseNext, port] { afterServerSearch(*found, chooseNext, port); });
}

void RunController::afterServerSearch(bool found, bool chooseNext, int port) {
  if (found) {
    sendToFoundServer();
    return;
  }
  if (!chooseNext) {
    prompter_.message(kUnableToStartText);
    return;
  }
  const std::string folder = launcher_.programFolder();
  const std::optional<std::string> chosen =
      prompter_.chooseFileToOpen(folder, kServerProgramPattern);
  if (!chosen) return;
  const auto slash = chosen->find_last_of('/');
  const std::string chosenFolder = slash == std::string::npos ? "." : chosen->substr(0, slash);
  searchForServer(*chosen, chosenFolder.empty() ? "/" : chosenFolder, port, false);
}

void RunController::sendToFoundServer() {
  // Sending again to a port the server does not listen on would only bring the not-connected
  // question back, for ever; the port it named is offered instead.
  const std::optional<ServerEndpoint> found = launcher_.foundServerEndpoint();
  if (found) {
    const std::optional<RunSettings> settings = host_.readSettings();
    if (!settings) return;
    if (found->port != settings->port) {
      if (!prompter_.askYesNo(OtherPortQuestion(*found, settings->port))) return;
      host_.usePort(found->port);
    }
  }
  host_.postSend();
}

}  // namespace corvane
