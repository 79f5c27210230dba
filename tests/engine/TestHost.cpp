#include "TestHost.h"

#include <algorithm>

namespace corvane::test {

TestHost::TestHost() : controller_(std::make_unique<RunController>(*this, *this, *this)) {
  settings.host = "127.0.0.1";
  controller_->state().pauseMicros = 0;
}

TestHost::~TestHost() { controller_->Shutdown(); }

void TestHost::setQueue(const std::vector<std::pair<bool, std::string>>& rows) {
  queue_.clear();
  for (const auto& [checked, message] : rows) {
    queue_.push_back(QueuedRequest{checked, std::to_string(queue_.size() + 1), message});
  }
}

std::optional<RunSettings> TestHost::readSettings() {
  if (!settingsValid) return std::nullopt;
  return settings;
}

void TestHost::runFinished(bool aborted) {
  ++finishedRuns;
  lastRunAborted = aborted;
}

void TestHost::postResultUpdate() {
  ++posts;
  {
    std::lock_guard lock(lock_);
    if (pending_) ++postsWhilePending;
    pending_ = true;
  }
  wake_.notify_one();
}

void TestHost::processEvents() {
  if (onProcessEvents) onProcessEvents();
  bool pending;
  {
    std::lock_guard lock(lock_);
    pending = pending_;
    pending_ = false;
  }
  if (pending) controller_->OnResultUpdate();
}

bool TestHost::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    {
      std::unique_lock lock(lock_);
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return pending_; });
    }
    processEvents();
  }
  return true;
}

bool TestHost::runUntilFinished(std::chrono::milliseconds limit) {
  const int before = finishedRuns;
  return runUntil([&] { return finishedRuns > before; }, limit);
}

void TestHost::startRampup() {
  ++rampupsStarted;
  controller_->RunRampup();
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

bool TestHost::findServerWindow() {
  if (serverFound.empty()) return false;
  const bool found = serverFound.front();
  serverFound.pop_front();
  return found;
}

bool TestHost::launch(const std::string& program, const std::string& folder) {
  launches.emplace_back(program, folder);
  return true;
}

bool TestHost::fileExists(const std::string& path) {
  return std::find(existingFiles.begin(), existingFiles.end(), path) != existingFiles.end();
}

}  // namespace corvane::test
