#include "Canvas.h"

#include <algorithm>

namespace tessaro {

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), ink_(static_cast<std::size_t>(width) * height, 0) {}

bool Canvas::clipAndCharge(long long x, long long y, long long w, long long h, long long& x0,
                           long long& y0, long long& x1, long long& y1) {
  if (w <= 0 || h <= 0) return false;
  x += originX_;
  y += originY_;
  x0 = std::max<long long>(x, 0);
  y0 = std::max<long long>(y, 0);
  x1 = std::min<long long>(x + w, width_);
  y1 = std::min<long long>(y + h, height_);
  if (x1 <= x0 || y1 <= y0) return false;
  return charge(WorkBudget::kFill +
                WorkBudget::per((x1 - x0) * (y1 - y0), WorkBudget::kFilledDotsPerUnit));
}

void Canvas::fillRect(long long x, long long y, long long w, long long h, bool reverse) {
  long long x0, y0, x1, y1;
  if (!clipAndCharge(x, y, w, h, x0, y0, x1, y1)) return;
  for (long long yy = y0; yy < y1; ++yy) {
    std::uint8_t* row = ink_.data() + yy * width_;
    if (reverse) {
      for (long long xx = x0; xx < x1; ++xx) row[xx] = static_cast<std::uint8_t>(255 - row[xx]);
    } else {
      std::fill(row + x0, row + x1, std::uint8_t{255});
    }
  }
}

void Canvas::clearRect(long long x, long long y, long long w, long long h) {
  long long x0, y0, x1, y1;
  if (!clipAndCharge(x, y, w, h, x0, y0, x1, y1)) return;
  for (long long yy = y0; yy < y1; ++yy)
    std::fill(ink_.begin() + yy * width_ + x0, ink_.begin() + yy * width_ + x1, std::uint8_t{0});
}

void Canvas::rotate180() {
  std::reverse(ink_.begin(), ink_.end());
}

bool Canvas::blank() const {
  return std::all_of(ink_.begin(), ink_.end(), [](std::uint8_t v) { return v == 0; });
}

Orientation orientationFromLetter(char c, Orientation fallback) {
  switch (c) {
    case 'N':
    case 'n':
      return Orientation::Normal;
    case 'R':
    case 'r':
      return Orientation::Rotated;
    case 'I':
    case 'i':
      return Orientation::Inverted;
    case 'B':
    case 'b':
      return Orientation::Bottom;
    default:
      return fallback;
  }
}

Placement Placement::atCorner(Orientation o, long long x, long long y, long long w, long long h,
                              bool reverse) {
  return Placement{o, x, y, w, h, reverse};
}

Placement Placement::atAnchor(Orientation o, long long x, long long y, long long w, long long h,
                              long long au, long long av, bool reverse) {
  Placement p{o, 0, 0, w, h, reverse};
  switch (o) {
    case Orientation::Normal:
      p.left = x - au;
      p.top = y - av;
      break;
    case Orientation::Rotated:
      p.left = x - (h - av);
      p.top = y - au;
      break;
    case Orientation::Inverted:
      p.left = x - (w - au);
      p.top = y - (h - av);
      break;
    case Orientation::Bottom:
      p.left = x - av;
      p.top = y - (w - au);
      break;
  }
  return p;
}

Placement::Dots Placement::dots(const Canvas& canvas, long long u, long long v) const {
  const std::ptrdiff_t w = canvas.width();
  switch (orientation) {
    case Orientation::Normal:
      return {canvas.indexOf(left + u, top + v), 1, w};
    case Orientation::Rotated:
      return {canvas.indexOf(left + boxHeight - 1 - v, top + u), w, -1};
    case Orientation::Inverted:
      return {canvas.indexOf(left + boxWidth - 1 - u, top + boxHeight - 1 - v), -1, -w};
    case Orientation::Bottom:
      return {canvas.indexOf(left + v, top + boxWidth - 1 - u), -w, 1};
  }
  return {0, 0, 0};
}

bool Placement::clipToCanvas(const Canvas& canvas, long long& u0, long long& v0, long long& u1,
                             long long& v1) const {
  // The canvas in label coordinates.
  const long long xLo = canvas.visibleLeft(), xHi = canvas.visibleRight();
  const long long yLo = canvas.visibleTop(), yHi = canvas.visibleBottom();
  // The same in the field's frame: (u, v) lands on x and y as below (see dots()), so each
  // bound follows from solving those mappings for u and v.
  long long uLo = 0, uHi = 0, vLo = 0, vHi = 0;
  switch (orientation) {
    case Orientation::Normal:
      uLo = xLo - left, uHi = xHi - left, vLo = yLo - top, vHi = yHi - top;
      break;
    case Orientation::Rotated:  // x = left + boxHeight - 1 - v, y = top + u
      uLo = yLo - top, uHi = yHi - top, vLo = left + boxHeight - xHi, vHi = left + boxHeight - xLo;
      break;
    case Orientation::Inverted:  // x = left + boxWidth - 1 - u, y = top + boxHeight - 1 - v
      uLo = left + boxWidth - xHi, uHi = left + boxWidth - xLo;
      vLo = top + boxHeight - yHi, vHi = top + boxHeight - yLo;
      break;
    case Orientation::Bottom:  // x = left + v, y = top + boxWidth - 1 - u
      uLo = top + boxWidth - yHi, uHi = top + boxWidth - yLo, vLo = xLo - left, vHi = xHi - left;
      break;
  }
  u0 = std::max(u0, uLo);
  u1 = std::min(u1, uHi);
  v0 = std::max(v0, vLo);
  v1 = std::min(v1, vHi);
  return u0 < u1 && v0 < v1;
}

void Placement::fill(Canvas& canvas, long long u, long long v, long long w, long long h) const {
  if (w <= 0 || h <= 0) return;
  switch (orientation) {
    case Orientation::Normal:
      canvas.fillRect(left + u, top + v, w, h, reverse);
      break;
    case Orientation::Rotated:
      canvas.fillRect(left + boxHeight - v - h, top + u, h, w, reverse);
      break;
    case Orientation::Inverted:
      canvas.fillRect(left + boxWidth - u - w, top + boxHeight - v - h, w, h, reverse);
      break;
    case Orientation::Bottom:
      canvas.fillRect(left + v, top + boxWidth - u - w, h, w, reverse);
      break;
  }
}

}  // namespace tessaro
