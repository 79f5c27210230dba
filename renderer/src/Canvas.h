#pragma once

#include <cstdint>
#include <vector>

#include "WorkBudget.h"

namespace tessaro {

// The raster of one label: one byte of ink coverage per dot, 0 for bare paper and
// 255 for full ink. Fills are clipped to the canvas, so callers may pass any
// coordinates, however far off the label they are; single dots are painted by their
// index once Placement has clipped them.
class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t at(int x, int y) const { return ink_[static_cast<std::size_t>(y) * width_ + x]; }
  const std::vector<std::uint8_t>& ink() const { return ink_; }

  // Adds ink to the dot at `index` in the raster (see Placement::dots), which the caller
  // has made sure lies on the canvas, and has charged. A reversing field (^FR, ^LR) inverts
  // what lies under it instead, in proportion to its coverage.
  void paintAt(std::ptrdiff_t index, std::uint8_t coverage, bool reverse) {
    std::uint8_t& dot = ink_[static_cast<std::size_t>(index)];
    if (reverse)
      dot = static_cast<std::uint8_t>(dot + coverage - 2 * dot * coverage / 255);
    else if (coverage > dot)
      dot = coverage;
  }

  // The raster index of the dot at (x, y) relative to the label home, which must lie on the canvas.
  std::ptrdiff_t indexOf(long long x, long long y) const {
    return static_cast<std::ptrdiff_t>((y + originY_) * width_ + x + originX_);
  }

  // Fills the rectangle [x, x+w) × [y, y+h) with full ink (or inverts it).
  void fillRect(long long x, long long y, long long w, long long h, bool reverse);

  // Erases the rectangle to bare paper (white drawing).
  void clearRect(long long x, long long y, long long w, long long h);

  // Turns the whole canvas half a turn, as ^PO I prints it.
  void rotate180();

  bool blank() const;

  // The work drawing may take. Fills charge it themselves; loops that paint dot by dot charge
  // it through charge() before they run. Without a budget (the default) work is not counted.
  void setBudget(WorkBudget* budget) { budget_ = budget; }
  bool charge(long long units) { return !budget_ || budget_->charge(units); }

  // The part of the label that lies on the canvas, in the coordinates drawing uses (relative
  // to the label home): [visibleLeft, visibleRight) × [visibleTop, visibleBottom).
  long long visibleLeft() const { return -static_cast<long long>(originX_); }
  long long visibleTop() const { return -static_cast<long long>(originY_); }
  long long visibleRight() const { return static_cast<long long>(width_) - originX_; }
  long long visibleBottom() const { return static_cast<long long>(height_) - originY_; }

  // Shifts every later drawing operation by (x, y) dots.
  void setOrigin(int x, int y) {
    originX_ = x;
    originY_ = y;
  }

 private:
  // Clips a rectangle (relative to the label home) to the canvas and charges its dots to the
  // drawing budget; false when nothing of it is left to draw.
  bool clipAndCharge(long long x, long long y, long long w, long long h, long long& x0,
                     long long& y0, long long& x1, long long& y1);
  int width_;
  int height_;
  int originX_ = 0;
  int originY_ = 0;
  WorkBudget* budget_ = nullptr;
  std::vector<std::uint8_t> ink_;
};

enum class Orientation { Normal, Rotated, Inverted, Bottom };

// Orientation from a ZPL letter (N, R, I, B); anything else gives `fallback`.
Orientation orientationFromLetter(char c, Orientation fallback);

// Maps the dots of a field, drawn upright in its own box of `boxWidth` × `boxHeight`
// dots, onto the canvas in the field's orientation, with the turned box's top-left
// corner at (left, top).
struct Placement {
  Orientation orientation = Orientation::Normal;
  long long left = 0;
  long long top = 0;
  long long boxWidth = 0;
  long long boxHeight = 0;
  bool reverse = false;

  // Placement whose turned box has its top-left corner at (x, y) (^FO).
  static Placement atCorner(Orientation o, long long x, long long y, long long w, long long h,
                            bool reverse);
  // Placement that puts the upright point (anchorU, anchorV) at (x, y) (^FT).
  static Placement atAnchor(Orientation o, long long x, long long y, long long w, long long h,
                            long long anchorU, long long anchorV, bool reverse);

  void fill(Canvas& canvas, long long u, long long v, long long w, long long h) const;

  // Narrows the box [u0, u1) × [v0, v1) of the field's own frame to the dots that land on the
  // canvas; false when none does.
  bool clipToCanvas(const Canvas& canvas, long long& u0, long long& v0, long long& u1,
                    long long& v1) const;

  // Where the dots of the field's frame lie in the canvas raster: the index of (u, v), which
  // must land on the canvas, and the steps of the index from one u, and one v, to the next.
  struct Dots {
    std::ptrdiff_t index;
    std::ptrdiff_t uStep;
    std::ptrdiff_t vStep;
  };
  Dots dots(const Canvas& canvas, long long u, long long v) const;
};

}  // namespace tessaro
