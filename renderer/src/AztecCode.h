#pragma once

#include <string_view>
#include <vector>

namespace tessaro {

// An Aztec Code symbol: `size` × `size` modules, row by row, 1 for dark.
struct AztecSymbol {
  int size = 0;
  int layers = 0;
  bool compact = false;
  int dataCodewords = 0;
  std::vector<unsigned char> modules;

  bool dark(int row, int col) const {
    return modules[static_cast<std::size_t>(row) * size + col] != 0;
  }
};

// The message as the printer writes it, before bit stuffing: character by
// character from Upper mode, staying in the current mode while the character is
// in it; otherwise shifting for a run of one or two characters of a mode the
// current mode can shift to, latching (by the shortest latch sequence) for
// longer runs and for modes without a shift; bytes no mode holds go in a binary
// shift from Upper, Lower or Mixed.
std::vector<bool> aztecMessageBits(std::string_view data);

// Encodes the data in a compact (1–4) or full-range (1–32) symbol of `layers`
// layers, every codeword the data leaves going to error correction. With
// `layers` 0 the symbol is the smallest one whose check codewords are at least
// `eccPercent` per cent of its codewords plus three. Returns size 0 when the
// data does not fit.
AztecSymbol encodeAztec(std::string_view data, int eccPercent = 23, int layers = 0,
                        bool compact = false);

}  // namespace tessaro
