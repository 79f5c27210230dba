#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// One run of QR data in a single character mode.
struct QrSegment {
  enum class Mode { Numeric, Alphanumeric, Byte };
  Mode mode = Mode::Byte;
  std::string data;
};

// A QR Code symbol: `size` × `size` modules, row by row, 1 for dark.
struct QrSymbol {
  int size = 0;
  int mask = -1;
  std::vector<unsigned char> modules;

  bool dark(int row, int col) const {
    return modules[static_cast<std::size_t>(row) * size + col] != 0;
  }
};

// Encodes the segments at error correction level 'L', 'M', 'Q' or 'H' in the
// smallest version that holds them. The mask is the one with the lowest penalty
// score unless `forcedMask` (0–7) names one. Returns size 0 when the data does not
// fit version 40 or a segment holds characters its mode cannot carry.
QrSymbol encodeQr(const std::vector<QrSegment>& segments, char level, int forcedMask = -1);

// Automatic mode: runs of three or more digits go numeric, runs of eight or more
// alphanumeric characters go alphanumeric, everything else byte.
std::vector<QrSegment> qrAutoSegments(std::string_view data);

// Penalty score of a finished symbol under the four mask evaluation rules.
int qrPenalty(const QrSymbol& symbol);

}  // namespace tessaro
