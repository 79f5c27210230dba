#include "ShapePainter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "WorkBudget.h"

namespace tessaro {

namespace {

// Division rounding down and up, for any signs.
long long floorDiv(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
long long ceilDiv(long long a, long long b) {
  return -floorDiv(-a, b);
}

// The first column of [lo, s] where `inside` holds, for a test that holds at `s` and, once it
// holds, holds on to `s`. The search starts at `hint`: a guess close to the answer costs a few
// tests, a poor one no more than a binary search.
template <typename Inside>
long long firstInside(long long lo, long long s, long long hint, const Inside& inside) {
  hint = std::clamp(hint, lo, s);
  long long yes = s, no = lo - 1;  // inside(yes) holds; no == lo - 1 or inside(no) does not
  if (inside(hint)) {
    yes = hint;
    for (long long step = 1; yes - step >= lo; step *= 2) {
      if (!inside(yes - step)) {
        no = yes - step;
        break;
      }
      yes -= step;
    }
  } else {
    no = hint;
    for (long long step = 1; no + step < s; step *= 2) {
      if (inside(no + step)) {
        yes = no + step;
        break;
      }
      no += step;
    }
  }
  while (yes - no > 1) {
    const long long m = no + (yes - no) / 2;
    if (inside(m))
      yes = m;
    else
      no = m;
  }
  return yes;
}

// The run of columns of [lo, hi) where `inside` holds, as {first, last}, or {1, 0} when there is
// none. The test must hold on one run of columns at most, and, if on any, at `seed` or
// `seed + 1`; `firstHint` and `lastHint` are guesses of the run's ends.
template <typename Inside>
std::pair<long long, long long> insideRun(long long lo, long long hi, long long seed,
                                          double firstHint, double lastHint, const Inside& inside) {
  long long s;
  if (seed >= lo && seed < hi && inside(seed))
    s = seed;
  else if (seed + 1 >= lo && seed + 1 < hi && inside(seed + 1))
    s = seed + 1;
  else
    return {1, 0};
  auto guess = [](double v) {
    return std::isfinite(v) ? static_cast<long long>(std::clamp(std::floor(v), -1e15, 1e15)) : 0LL;
  };
  const long long first = firstInside(lo, s, guess(firstHint), inside);
  const long long last =
      -firstInside(-(hi - 1), -s, -guess(lastHint), [&](long long c) { return inside(-c); });
  return {first, last};
}

// Draws a convex outline row by row, visiting only the rows and columns on the canvas:
// `row(yy, ink)` calls ink(outerFrom, outerTo, inOuter, innerFrom, innerTo, inInner) once,
// where inOuter and inInner tell whether a column of the row lies within the outer and the
// inner edge and the From/To figures are rough guesses of where those runs begin and end.
// The columns within the outer edge and not within the inner one are inked. Either run is
// found by testing a few columns, not all: `seed` and `seed + 1` are the columns either side
// of the outline's middle, where a run lies if the row has one. Each row costs `rowCost`.
template <typename Row>
void drawRows(Canvas& c, long long x, long long y, long long w, long long h, double seed,
              bool clear, bool reverse, long long rowCost, const Row& row) {
  const long long y0 = std::max<long long>(y, c.visibleTop()),
                  y1 = std::min<long long>(y + h, c.visibleBottom());
  const long long x0 = std::max<long long>(x, c.visibleLeft()),
                  x1 = std::min<long long>(x + w, c.visibleRight());
  if (x0 >= x1) return;
  const long long s = static_cast<long long>(seed);
  auto span = [&](long long yy, long long from, long long to) {  // columns [from, to]
    from = std::max(from, x0);
    to = std::min(to, x1 - 1);
    if (from > to) return;
    if (clear)
      c.clearRect(from, yy, to - from + 1, 1);
    else
      c.fillRect(from, yy, to - from + 1, 1, reverse);
  };
  for (long long yy = y0; yy < y1; ++yy) {
    if (!c.charge(rowCost)) return;
    row(yy, [&](double outerFrom, double outerTo, const auto& inOuter, double innerFrom,
                double innerTo, const auto& inInner) {
      const auto outer = insideRun(x, x + w, s, outerFrom, outerTo, inOuter);
      if (outer.first > outer.second) return;
      const auto inner = insideRun(x, x + w, s, innerFrom, innerTo, inInner);
      if (inner.first > inner.second) {
        span(yy, outer.first, outer.second);
      } else {
        span(yy, outer.first, std::min(outer.second, inner.first - 1));
        span(yy, std::max(outer.first, inner.second + 1), outer.second);
      }
    });
  }
}

}  // namespace

ShapePainter::Draw ShapePainter::box(long long x, long long y, long long w, long long h,
                                     long long t, int rounding, bool white, bool reverse) {
  if (rounding == 0) {
    return [=](Canvas& c) {
      auto fill = [&](long long rx, long long ry, long long rw, long long rh) {
        if (white && !reverse)
          c.clearRect(rx, ry, rw, rh);
        else
          c.fillRect(rx, ry, rw, rh, reverse);
      };
      if (2 * t >= w || 2 * t >= h) {
        fill(x, y, w, h);
      } else {
        fill(x, y, w, t);
        fill(x, y + h - t, w, t);
        fill(x, y + t, t, h - 2 * t);
        fill(x + w - t, y + t, t, h - 2 * t);
      }
    };
  }
  const double radius = std::min(w, h) / 2.0 * rounding / 8.0;
  return [=](Canvas& c) {
    auto inside = [](double px, double py, double bx, double by, double bw, double bh, double r) {
      if (bw <= 0 || bh <= 0 || px < bx || py < by || px > bx + bw || py > by + bh) return false;
      r = std::max(0.0, std::min(r, std::min(bw, bh) / 2));
      const double cx = std::clamp(px, bx + r, bx + bw - r);
      const double cy = std::clamp(py, by + r, by + bh - r);
      return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
    };
    // Where a row crosses a rounded box, roughly: for the search's first guesses.
    auto halfWidth = [](double py, double by, double bw, double bh, double r) {
      r = std::max(0.0, std::min(r, std::min(bw, bh) / 2));
      const double dy = py - std::clamp(py, by + r, by + bh - r);
      return bw / 2 - r + std::sqrt(std::max(0.0, r * r - dy * dy));
    };
    const double middle = x + w / 2.0;
    drawRows(c, x, y, w, h, std::floor(middle - 0.5), white && !reverse, reverse,
             WorkBudget::kShapeRow, [&](long long yy, auto&& ink) {
               const double py = yy + 0.5;
               const double outerHalf = halfWidth(py, y, w, h, radius);
               const double innerHalf = halfWidth(py, y + t, w - 2 * t, h - 2 * t, radius - t);
               ink(
                   middle - outerHalf, middle + outerHalf,
                   [&](long long xx) { return inside(xx + 0.5, py, x, y, w, h, radius); },
                   middle - innerHalf, middle + innerHalf,
                   [&](long long xx) {
                     return inside(xx + 0.5, py, x + t, y + t, w - 2 * t, h - 2 * t, radius - t);
                   });
             });
  };
}

ShapePainter::Draw ShapePainter::ellipse(long long x, long long y, long long w, long long h,
                                         long long t, bool white, bool reverse) {
  return [=](Canvas& c) {
    const double rx = w / 2.0, ry = h / 2.0, cx = x + rx, cy = y + ry;
    const double irx = rx - t, iry = ry - t;
    drawRows(c, x, y, w, h, std::floor(cx - 0.5), white && !reverse, reverse,
             WorkBudget::kEllipseRow, [&](long long yy, auto&& ink) {
               const double dy = yy + 0.5 - cy;
               const double outerHalf = rx * std::sqrt(std::max(0.0, 1 - (dy * dy) / (ry * ry)));
               const double innerHalf =
                   irx > 0 && iry > 0 ? irx * std::sqrt(std::max(0.0, 1 - (dy * dy) / (iry * iry)))
                                      : 0;
               ink(
                   cx - outerHalf, cx + outerHalf,
                   [&](long long xx) {
                     const double dx = xx + 0.5 - cx;
                     return !((dx * dx) / (rx * rx) + (dy * dy) / (ry * ry) > 1.0);
                   },
                   cx - innerHalf, cx + innerHalf,
                   [&](long long xx) {
                     const double dx = xx + 0.5 - cx;
                     return irx > 0 && iry > 0 &&
                            (dx * dx) / (irx * irx) + (dy * dy) / (iry * iry) < 1.0;
                   });
             });
  };
}

ShapePainter::Draw ShapePainter::diagonal(long long x, long long y, long long w, long long h,
                                          long long t, bool white, bool leftLeaning, bool reverse) {
  return [=](Canvas& c) {
    // A band `t` dots wide measured across, from one corner to the opposite one; only
    // the rows on the canvas are visited.
    const long long first = std::max<long long>(0, c.visibleTop() - y);
    const long long last = std::min<long long>(h, c.visibleBottom() - y);
    for (long long row = first; row < last; ++row) {
      if (!c.charge(WorkBudget::kShapeRow)) return;
      const long long yy = y + row;
      const double f = h > 1 ? double(row) / double(h) : 0.0;
      const long long start =
          leftLeaning ? std::llround(f * (w - t)) : std::llround((1 - f) * (w - t));
      if (white && !reverse)
        c.clearRect(x + start, yy, t, 1);
      else
        c.fillRect(x + start, yy, t, 1, reverse);
    }
  };
}

ShapePainter::Draw ShapePainter::image(std::shared_ptr<const MonoImage> img, long long x,
                                       long long y, int magX, int magY, bool reverse) {
  return [=](Canvas& c) {
    // Only the rows and columns of the image that land on the canvas are looked at.
    const long long rowFirst = std::max<long long>(0, floorDiv(c.visibleTop() - y, magY));
    const long long rowEnd = std::min<long long>(img->rows, ceilDiv(c.visibleBottom() - y, magY));
    const long long colFirst = std::max<long long>(0, floorDiv(c.visibleLeft() - x, magX));
    const long long colEnd =
        std::min<long long>(img->bytesPerRow * 8LL, ceilDiv(c.visibleRight() - x, magX));
    if (colFirst >= colEnd) return;
    const long long perRow = WorkBudget::per(colEnd - colFirst, WorkBudget::kScannedBitsPerUnit);
    for (long long r = rowFirst; r < rowEnd; ++r) {
      if (!c.charge(perRow)) return;
      const std::uint8_t* bits = img->bits.data() + r * img->bytesPerRow;
      auto dot = [bits](long long col) { return (bits[col >> 3] >> (7 - (col & 7))) & 1; };
      const long long yy = y + r * magY;
      long long col = colFirst;
      while (col < colEnd) {
        if ((col & 7) == 0 && bits[col >> 3] == 0) {
          col += 8;  // a byte of white
          continue;
        }
        if (!dot(col)) {
          ++col;
          continue;
        }
        long long end = col + 1;
        while (end < colEnd) {
          if ((end & 7) == 0 && end + 8 <= colEnd && bits[end >> 3] == 0xFF)
            end += 8;  // a byte of black
          else if (dot(end))
            ++end;
          else
            break;
        }
        c.fillRect(x + col * magX, yy, (end - col) * magX, magY, reverse);
        col = end;
      }
    }
  };
}

}  // namespace tessaro
