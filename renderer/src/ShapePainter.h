#pragma once

#include <functional>
#include <memory>

#include "Canvas.h"
#include "GraphicDecoder.h"

namespace tessaro {

// Draws the label's graphics: boxes (square or rounded), circles and ellipses, diagonal
// lines and one-bit images. Each call works out the shape and returns the drawing, to be
// run on the canvas once the whole label is read. A drawing visits only the rows and
// columns that land on the canvas and charges its work to the canvas's budget.
//
// Positions are the shape's top-left corner in dots; `t` is the line thickness. A white
// shape clears dots, a reversed one inverts them.
class ShapePainter {
 public:
  using Draw = std::function<void(Canvas&)>;

  // `rounding` 0 (square corners) to 8 (the shorter side round).
  static Draw box(long long x, long long y, long long w, long long h, long long t, int rounding,
                  bool white, bool reverse);
  static Draw ellipse(long long x, long long y, long long w, long long h, long long t, bool white,
                      bool reverse);
  // From the bottom-left to the top-right corner, or from the top-left when `leftLeaning`.
  static Draw diagonal(long long x, long long y, long long w, long long h, long long t, bool white,
                       bool leftLeaning, bool reverse);
  // Each image dot drawn as magX × magY dots.
  static Draw image(std::shared_ptr<const MonoImage> img, long long x, long long y, int magX,
                    int magY, bool reverse);
};

}  // namespace tessaro
