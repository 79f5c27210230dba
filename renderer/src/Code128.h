#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Code 128 as ^BC encodes it. `mode` is the ^BC mode letter: 'N' reads the
// printer's subset invocations in the data (">9" ">:" ">;" start A/B/C, ">5" ">6" ">7"
// switch to C/B/A, ">8" FNC1), 'A' chooses subsets itself, 'U' and 'D' build the
// UCC/EAN forms (FNC1 first).
struct Code128Result {
  std::vector<int> modules;  // bar and space widths in modules, bar first, stop included
  std::string text;          // the human-readable interpretation line
};

Code128Result encodeCode128(std::string_view data, char mode);

}  // namespace tessaro
