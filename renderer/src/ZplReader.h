#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "WorkBudget.h"

namespace tessaro {

// The characters that start commands and separate parameters. A label may change them
// (^CC, ^CT, ^CD), and the change holds for the rest of the text, stored formats included.
struct ZplPrefixes {
  char caret = '^';
  char tilde = '~';
  char delim = ',';
};

// Reads ZPL text as a sequence of commands: finds each command's prefix and name and
// where its parameters end. Field data (^FD, ^FV, ^FX) runs to the next caret; a prefix
// change takes the one character after its name, whatever it is. ^GF and ^DF carry data
// that may hold prefixes: their reader asks for that data with the calls below. Each
// command read is charged to the budget; reading stops once it is spent.
class ZplReader {
 public:
  struct Command {
    std::string name;  // in capitals; "A" for the font command, which takes one letter
    bool tilde = false;
    std::string_view params;  // as written, up to the next prefix
    bool fieldData = false;   // ^FD, ^FV or ^FX: `params` is the field data
  };

  ZplReader(std::string_view text, const ZplPrefixes& prefixes, WorkBudget& budget);

  // The next command. False at the end of the text or when the budget runs out.
  bool next(Command& command);

  // For ^GF, straight after it: up to `count` header parameters, read up to a prefix.
  // Fewer than `count` means the header ends early.
  std::vector<std::string> header(std::size_t count);
  // Takes the next `length` characters (at most what is left), whatever they hold.
  std::string_view take(std::size_t length);
  // Takes everything up to the next prefix.
  std::string_view takeToPrefix();
  // Takes everything up to the next ^XZ (the body of a stored format).
  std::string_view takeToFormatEnd();
  // Characters not yet read.
  std::size_t left() const { return text_.size() - pos_; }

  // A command's parameters split at the delimiter, line breaks dropped.
  static std::vector<std::string> split(std::string_view params, char delim);
  // A parameter without its line breaks.
  static std::string withoutLineBreaks(std::string_view s);
  // Field data with ^FH escapes (the indicator and two hex digits) turned into bytes.
  static std::string unescapeHex(std::string_view data, char indicator);

 private:
  bool isPrefix(char c) const { return c == prefixes_.caret || c == prefixes_.tilde; }
  std::size_t nextPrefix(std::size_t from) const;

  std::string_view text_;
  const ZplPrefixes& prefixes_;
  WorkBudget& budget_;
  std::size_t pos_ = 0;
};

}  // namespace tessaro
