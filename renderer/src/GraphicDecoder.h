#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaro {

// A one-bit image as the printer stores it: rows of `bytesPerRow` bytes, most
// significant bit leftmost, a set bit printing black.
struct MonoImage {
  int bytesPerRow = 0;
  int rows = 0;
  std::vector<std::uint8_t> bits;

  bool dot(int x, int y) const {
    return (bits[static_cast<std::size_t>(y) * bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
  }
};

// Largest image accepted, in bytes; bigger declarations are cut to it.
inline constexpr std::size_t kMaxGraphicBytes = 8u << 20;

// Decodes the data of ^GF A, ~DG and ^DG: ASCII hex with the printer's run-length
// shorthand (G–Y and g–z counts, ',' '!' ':'), or ":Z64:" / ":B64:" encoded data.
// The image is `totalBytes` long, padded with white where the data runs short.
MonoImage decodeGraphicText(std::string_view data, std::size_t totalBytes, int bytesPerRow);

// Wraps raw bytes (^GF B) in an image, padded or cut to `totalBytes`.
MonoImage graphicFromBinary(std::string_view data, std::size_t totalBytes, int bytesPerRow);

// Base64 decoding that skips characters outside the alphabet.
std::vector<std::uint8_t> decodeBase64(std::string_view text);

}  // namespace tessaro
