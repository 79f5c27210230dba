#pragma once

#include <string_view>
#include <vector>

namespace tessaro {

// A PDF417 symbol: `rows` rows of `width` modules, row by row, 1 for dark.
struct Pdf417Symbol {
  int rows = 0;
  int columns = 0;        // data columns between the row indicators
  int width = 0;          // modules in a row, start to stop pattern
  int securityLevel = 0;  // 0–8: 2^(level+1) error correction codewords
  std::vector<unsigned char> modules;

  bool dark(int row, int col) const {
    return modules[static_cast<std::size_t>(row) * width + col] != 0;
  }
};

// The data codewords as the printer writes them, without the length descriptor,
// padding or error correction. The data is split into runs of digits, of other
// text characters and of bytes text compaction cannot hold; a digit run stays
// numeric when it is long enough for its neighbours (four digits between bytes
// or before text, five after text and before bytes, eight within text), else it
// joins them; a text run that is not the first becomes bytes when it is short
// (under five between bytes, under three next to bytes on one side). Text starts
// in Alpha after every latch and shift, a single byte after text is a byte shift,
// six-byte multiples use the 924 latch.
std::vector<int> pdf417DataCodewords(std::string_view data);

// Encodes the data at `securityLevel` (0–8, or -1 for the level recommended for
// the data size) in `columns` (1–30) × `rows` (3–90); either may be 0 for the
// printer's choice. With both 0 the symbol keeps a 1:2 row to column ratio; with
// one given the other follows from the data. A size that cannot hold the data
// gives way to one that can. A truncated symbol has no right row indicator and a
// one-module stop. Returns rows 0 when the data does not fit any symbol.
Pdf417Symbol encodePdf417(std::string_view data, int securityLevel = -1, int columns = 0,
                          int rows = 0, bool truncated = false);

}  // namespace tessaro
