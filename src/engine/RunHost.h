// What the run controller needs from its owner: the main window, the headless runner, a test.
// Everything here is called on the owner's thread.
#pragma once

#include <optional>
#include <vector>

#include "engine/QueuedRequest.h"
#include "engine/RunSettings.h"

namespace corvane {

class RunHost {
 public:
  virtual ~RunHost() = default;

  // The settings fields read back and validated; nothing when a field is out of range, in
  // which case the host has already told the user which one.
  virtual std::optional<RunSettings> readSettings() = 0;
  // The request queue, top to bottom.
  virtual std::vector<QueuedRequest> requestQueue() = 0;

  // The run's state changed (its phase, rows, progress, status or connections); the host shows
  // it from the controller's accessors.
  virtual void runChanged() {}
  // A normal-mode run has ended, just before its "Process completed." or "Process aborted."
  // message.
  virtual void runFinished(bool aborted) { (void)aborted; }
  // Run Send again once the current command has returned.
  virtual void postSend() = 0;
  // The user chose to use the port the server was found on: the settings take it (the
  // window's Port field, the runner's options), so that the next Send connects there.
  virtual void usePort(int port) = 0;
};

}  // namespace corvane
