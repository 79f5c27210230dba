#include "TestHost.h"

#include <algorithm>
#include <thread>

namespace corvane::test {

TestHost::TestHost()
    : session_(std::make_unique<RunSession>(*this, *this, *this, [this] { ++posts; })) {
  settings.host = "127.0.0.1";
  controller().pause = std::chrono::microseconds(0);
}

TestHost::~TestHost() {
  controller().Shutdown();
}

void TestHost::setQueue(const std::vector<std::pair<bool, std::string>>& rows) {
  queue_.clear();
  for (const auto& [checked, message] : rows) {
    queue_.push_back(QueuedRequest{checked, static_cast<int>(queue_.size() + 1), message});
  }
}

std::optional<RunSettings> TestHost::readSettings() {
  if (!settingsValid) return std::nullopt;
  return settings;
}

void TestHost::runChanged() {
  ++refreshes;
  const RunController& c = controller();
  recordChange(runControlsEnabled, session_->runControlsUsable(), true);
  recordChange(settingsEnabled, session_->settingsUsable(), true);
  recordChange(connectionStates, c.connected(), false);
  recordChange(statusTexts, c.statusText(), std::string());
  recordChange(progressRanges, c.progressTotal(), 0L);
  const std::size_t seen = phases.size();
  recordChange(phases, c.phase(), RunPhase::Idle);
  if (phases.size() > seen && phases.back() == RunPhase::Ramping) ++rampupsStarted;
}

void TestHost::runFinished(bool aborted) {
  ++finishedRuns;
  lastRunAborted = aborted;
}

void TestHost::handleNotifications() {
  if (onProcessEvents) onProcessEvents();
  controller().OnResultUpdate();
}

bool TestHost::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    controller().pump().waitAndTake(std::chrono::milliseconds(20));
    handleNotifications();
  }
  return true;
}

bool TestHost::runUntilFinished(std::chrono::milliseconds limit) {
  const int before = finishedRuns;
  return runUntil([&] { return finishedRuns > before; }, limit);
}

bool TestHost::runUntilIdle(std::chrono::milliseconds limit) {
  return runUntil([&] { return !controller().runInProgress(); }, limit);
}

bool TestHost::askYesNo(const std::string& text) {
  questions.push_back(text);
  if (yesNoAnswers.empty()) return false;
  const bool answer = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return answer;
}

std::optional<std::string> TestHost::chooseFileToOpen(const std::string& folder,
                                                      const std::string& pattern) {
  folderShown = folder + "/" + pattern;
  return chosenFile;
}

bool TestHost::findServerWindow(const std::stop_token& stop) {
  if (endpointLauncher) return endpointLauncher->findServerWindow(stop);
  if (searchHangs) {
    searching = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }
  if (serverFound.empty()) return false;
  const bool found = serverFound.front();
  serverFound.pop_front();
  return found;
}

bool TestHost::launch(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& arguments) {
  launches.emplace_back(program, folder);
  launchArguments.push_back(arguments);
  return true;
}

bool TestHost::fileExists(const std::string& path) {
  return std::find(existingFiles.begin(), existingFiles.end(), path) != existingFiles.end();
}

}  // namespace corvane::test
