#include "session/RunSession.h"

#include <utility>

namespace corvane {

RunSession::RunSession(RunHost& host, Prompter& prompter, ServerLauncher& launcher,
                       std::function<void()> wake, std::size_t responseBudget)
    : store_(responseBudget), controller_(host, prompter, launcher, store_, std::move(wake)) {}

bool RunSession::settingsUsable() const {
  return !controller_.connected() && !controller_.runInProgress();
}

bool RunSession::runControlsUsable() const {
  return !controller_.runInProgress() || controller_.lastUsersRunning();
}

bool RunSession::abortUsable() const {
  return controller_.runInProgress() || controller_.ownConnections();
}

const char* RunSession::runInProgressText() const {
  const Run* run = controller_.run();
  if (run && run->state().abortRequested.load()) return kRunStoppingText;
  return kRunInProgressText;
}

}  // namespace corvane
