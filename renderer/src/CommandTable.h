#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class LabelInterpreter;

// One command as its handler sees it: its name, its parameters as written and split at
// the delimiter.
struct CommandArgs {
  const std::string& name;
  std::string_view raw;
  const std::vector<std::string>& p;
};

// The commands that change the image, looked up by their name ("FO", "A" for the font
// command), each with its handler in the interpreter and where it takes effect. Every
// other command (printer set-up, media, serialisation) is skipped.
class CommandTable {
 public:
  enum class Scope {
    Anywhere,  // with either prefix, inside a format or not
    Caret,     // with the caret prefix only, inside a format or not
    Format,    // with the caret prefix, inside a format
  };

  struct Entry {
    std::string_view name;
    Scope scope;
    bool inStoredFormat;  // false: a recalled stored format ignores it
    void (LabelInterpreter::*handler)(const CommandArgs&);
  };

  // The command of that name, or null.
  static const Entry* find(std::string_view name);
};

}  // namespace tessaro
