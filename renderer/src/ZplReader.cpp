/*
 * Splits label text into commands with a single cursor that moves forward through it. Each call to
 * next() reads one command and leaves the cursor behind its parameters, so a loop runs until it
 * returns false. Graphic fields are the exception: the cursor stops right behind the name, and the
 * caller must consume the header and data with header() and the take functions before calling
 * next() again. The static helpers work on parameters already cut out and leave the cursor alone.
 */
#include "ZplReader.h"

#include <algorithm>
#include <cctype>

namespace tessaro {

namespace {

// The cast matters because toupper is undefined for negative values, which bytes above 0x7F become
// where char is signed.
char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper(c);
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

ZplReader::ZplReader(std::string_view text, const ZplPrefixes& prefixes, WorkBudget& budget)
    : text_(text), prefixes_(prefixes), budget_(budget) {}

std::size_t ZplReader::nextPrefix(std::size_t from) const {
  while (from < text_.size() && !isPrefix(text_[from])) ++from;
  return from;
}

// False at the end of the text, on a command cut off before its name is complete, or once the
// budget is spent.
bool ZplReader::next(Command& command) {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!isPrefix(c)) {
      ++pos_;
      continue;
    }
    const bool tilde = c == prefixes_.tilde;
    std::size_t p = pos_ + 1;
    if (p >= text_.size()) return false;
    // The last prefix of a run decides the kind, so "^~JA" is read as a tilde command.
    if (isPrefix(text_[p])) {
      // A doubled prefix ("^^FT") counts once.
      pos_ = p;
      continue;
    }
    if (!budget_.charge(WorkBudget::kCommand)) return false;
    // The name is one letter here, so that the character after it stays a parameter: "^A0N,30"
    // gives "A" and "0N,30".
    if (!tilde && upper(text_[p]) == 'A') {
      command.name = "A";
      p += 1;
    } else {
      if (p + 1 >= text_.size()) return false;
      command.name = {upper(text_[p]), upper(text_[p + 1])};
      p += 2;
    }
    command.tilde = tilde;
    command.fieldData = false;
    const std::string& name = command.name;

    if (!tilde && (name == "FD" || name == "FV" || name == "FX")) {
      // Only the caret ends field data; a tilde inside it is kept as text.
      std::size_t end = text_.find(prefixes_.caret, p);
      if (end == std::string_view::npos) end = text_.size();
      command.params = text_.substr(p, end - p);
      command.fieldData = true;
      pos_ = end;
      return true;
    }
    if (name == "CC" || name == "CT" || name == "CD") {
      // The new character follows directly and may be a prefix itself.
      if (p >= text_.size()) return false;
      command.params = text_.substr(p, 1);
      pos_ = p + 1;
      return true;
    }
    if (!tilde && name == "GF") {
      // The header is read by the caller: binary data may hold any byte, prefixes included.
      command.params = {};
      pos_ = p;
      return true;
    }
    const std::size_t end = nextPrefix(p);
    command.params = text_.substr(p, end - p);
    pos_ = end;
    return true;
  }
  return false;
}

// A field counts only once its delimiter is read, and the cursor then stands just behind it. Text
// cut short by a prefix or the end is consumed but not returned, so fewer than `count` fields may
// come back.
std::vector<std::string> ZplReader::header(std::size_t count) {
  std::vector<std::string> fields;
  std::string current;
  while (pos_ < text_.size() && fields.size() < count) {
    const char c = text_[pos_];
    if (isPrefix(c)) break;
    ++pos_;
    if (c == prefixes_.delim) {
      fields.push_back(current);
      current.clear();
    } else if (c != '\r' && c != '\n') {
      current += c;
    }
  }
  return fields;
}

std::string_view ZplReader::take(std::size_t length) {
  length = std::min(length, left());
  const std::string_view out = text_.substr(pos_, length);
  pos_ += length;
  return out;
}

std::string_view ZplReader::takeToPrefix() {
  return take(nextPrefix(pos_) - pos_);
}

std::string_view ZplReader::takeToFormatEnd() {
  std::size_t end = pos_;
  while (end < text_.size()) {
    // Stops on the caret itself, so next() still reads the closing command.
    if (text_[end] == prefixes_.caret && end + 2 < text_.size() && upper(text_[end + 1]) == 'X' &&
        upper(text_[end + 2]) == 'Z')
      break;
    ++end;
  }
  return take(end - pos_);
}

std::vector<std::string> ZplReader::split(std::string_view params, char delim) {
  // Starting with one element makes empty input give one empty field, and "a,,b" three.
  std::vector<std::string> out(1);
  for (char c : params) {
    if (c == '\r' || c == '\n') continue;
    if (c == delim)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::string ZplReader::withoutLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string ZplReader::unescapeHex(std::string_view data, char indicator) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // With '_' as indicator, "_41" becomes 'A' (4 * 16 + 1 = 65). Incomplete or non-hex sequences
    // stay as they are, and decoded bytes are not scanned again: "_5F41" gives "_41".
    if (indicator && data[i] == indicator && i + 2 < data.size()) {
      const int a = hexDigit(data[i + 1]);
      const int b = hexDigit(data[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += data[i];
  }
  return out;
}

}  // namespace tessaro
