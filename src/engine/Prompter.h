// Everything a person answers goes through this seam: the window shows message boxes and
// file dialogs, the headless runner prints and answers for itself, tests read the texts and
// give the answers.
#pragma once

#include <optional>
#include <string>

namespace corvane {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A message with an OK button.
  virtual void message(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool askYesNo(const std::string& text) = 0;
  // A file to open, starting in `folder` with `pattern` as the proposed name; nothing when
  // cancelled.
  virtual std::optional<std::string> chooseFileToOpen(const std::string& folder,
                                                      const std::string& pattern) = 0;
};

}  // namespace corvane
