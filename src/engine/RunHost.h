// What the run controller needs from whoever drives it: the main window, or the headless
// runner. Everything here is called on the owner's thread, except postResultUpdate.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/RunSettings.h"
#include "engine/RunState.h"
#include "engine/VirtualUser.h"

namespace corvane {

// How often an owner need look at the store during a run. Notifications that come faster fold
// into the one still pending, which leaves the processor to the users.
inline constexpr std::chrono::milliseconds kNotificationInterval{15};

class RunHost : public RunObserver {
 public:
  // The settings fields read back and validated; nothing when a field is out of range, in
  // which case the host has already told the user which one.
  virtual std::optional<RunSettings> readSettings() = 0;
  // The request queue, top to bottom.
  virtual std::vector<QueuedRequest> requestQueue() = 0;

  // What a window shows; a host without controls leaves these as they are.
  // Host, port, iterations and user count usable or not; Abort gets the opposite.
  virtual void enableSettings(bool on) { (void)on; }
  // Queue, CONNECT and DISCONNECT boxes, queue Clear and Send usable or not; Abort opposite.
  virtual void enableRunControls(bool on) { (void)on; }
  // The connection state changed ("Connect" or "Disconnect" on the hidden Connect button).
  virtual void connectionChanged(bool connected) { (void)connected; }
  virtual void setBusy(bool busy) { (void)busy; }

  virtual void showStatus(const std::string& statusText) { (void)statusText; }
  // A new progress range from 0 to `total`, position 0.
  virtual void setProgressRange(long total) { (void)total; }
  // The progress position was put back to 0 at the end of a run.
  virtual void progressReset() {}

  // Rows were appended to the store; the list shows them.
  virtual void resultRowsAdded() {}
  // Show the store's current state in the rows.
  virtual void refreshResults() {}
  // A normal-mode run has ended, just before its "Process completed." or "Process aborted."
  // message.
  virtual void runFinished(bool aborted) { (void)aborted; }

  // Handle what is pending for the owner's thread (notifications included) and return.
  virtual void processEvents() = 0;
  // Run Send again once the current command has returned.
  virtual void postSend() = 0;
  // Start a rampup schedule: the window hands it to a starter thread that has the interface
  // thread run it; the runner runs it at once.
  virtual void startRampup() = 0;
};

}  // namespace corvane
