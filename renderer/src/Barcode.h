#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TextRenderer.h"

namespace tessaro {

// Defaults set by ^BY.
struct BarDefaults {
  int moduleWidth = 2;
  double ratio = 3.0;
  int height = 10;
};

// One barcode command (^BC, ^B3, …) with its parameters as written.
struct BarcodeCommand {
  std::string name;                 // "BC", "B3", "B2", "B7", "BD", "BE", "BO", "BQ", "BX", "BU"
  std::vector<std::string> params;  // all of them, the orientation (where it has one) first
};

// A barcode drawn upright in its own box, ready to be turned and placed.
struct BarcodeShape {
  struct Rect {
    long long u, v, w, h;
  };
  struct Caption {
    long long u;
    long long baseline;
    std::u32string text;
    FontSpec font;
  };
  long long width = 0;
  long long height = 0;
  long long anchorV = 0;  // where ^FT puts its y: the bottom of the symbol, captions aside
  std::vector<Rect> rects;
  std::vector<Caption> captions;
  // Symbols that are not rectangles of ink (MaxiCode) come as coverage.
  int rasterWidth = 0;
  int rasterHeight = 0;
  std::vector<unsigned char> raster;

  bool empty() const { return rects.empty() && raster.empty(); }
};

// Encodes `data` as the command asks. Returns an empty shape when the data cannot
// be encoded in the symbology.
BarcodeShape buildBarcode(const BarcodeCommand& cmd, std::string_view data,
                          const BarDefaults& defaults, TextRenderer& text);

}  // namespace tessaro
