// The window's side of runs, without a widget: the run controller, the store that keeps every
// row the results list shows (with its filter, sort order and response texts), and what the
// window enables and says as a run goes. The headless runner needs none of it: it drives the
// controller itself and streams its rows to files.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/RunController.h"
#include "session/ResultStore.h"

namespace corvane {

// A command that needs the run to be over is refused with this while a run is in progress, or
// with kRunStoppingText once Abort has been pressed.
inline constexpr const char* kRunInProgressText =
    "A run is in progress. Wait until it has ended or press Abort.";

class RunSession {
 public:
  // `wake` is called from a run's threads when the run changed; it must not block (the window
  // posts an event, after which it calls controller().OnResultUpdate()).
  RunSession(RunHost& host, Prompter& prompter, ServerLauncher& launcher,
             std::function<void()> wake = {}, std::size_t responseBudget = kDefaultResponseBudget);
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  RunController& controller() { return controller_; }
  const RunController& controller() const { return controller_; }
  ResultStore& store() { return store_; }
  const ResultStore& store() const { return store_; }

  // What the window enables, from the run's phase. Host, port, iterations and user count: not
  // while connected or a run is in progress.
  bool settingsUsable() const;
  // The queue, its check boxes, Clear and Send: when no run is in progress, and while only the
  // last users of a rampup run go on (Send then stops them before the next run starts).
  bool runControlsUsable() const;
  // Abort: while any user of any run is running, and while the Connect command's connections
  // are open.
  bool abortUsable() const;
  // Why a command that needs the run to be over is refused now.
  const char* runInProgressText() const;

 private:
  ResultStore store_;  // outlives the controller, whose run writes to it until it is joined
  RunController controller_;
};

}  // namespace corvane
