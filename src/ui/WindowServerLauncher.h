// The window's way of finding and starting the server: the control endpoint, and programs
// started detached through Qt from the tester's own folder. Its waits run off the window's
// thread (the run controller calls them there), and so may its launches.
#pragma once

#include "engine/ServerLauncher.h"

namespace corvane::ui {

class WindowServerLauncher : public LocalServerLauncher {
 public:
  bool launch(const std::string& program, const std::string& workingFolder,
              const std::vector<std::string>& arguments = {}) override;
};

}  // namespace corvane::ui
