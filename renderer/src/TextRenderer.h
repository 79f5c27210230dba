#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Canvas.h"

namespace tessaro {

// A font as a field asks for it after defaults are applied: the printer's font
// name ('0' for the scalable font, 'A'–'H' for the bitmap fonts) and the cell
// height and width in dots.
struct FontSpec {
  // The interpretation line of a barcode: the regular monospaced face with an em
  // of `height` dots.
  static constexpr char kCaption = '*';

  char name = '0';
  int height = 9;
  int width = 5;
};

// Draws text with FreeType. The scalable font 0 is stood in for by a condensed bold
// sans; the fixed-cell bitmap fonts A–H by a monospaced face stretched to each
// font's cell. Faces are looked up once per renderer among the usual Debian font
// files, then through fontconfig.
class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // False when no usable face could be loaded; text is then skipped.
  bool usable() const;

  // The work measuring and rasterising glyphs may take; none is counted without one.
  void setBudget(WorkBudget* budget) { budget_ = budget; }

  // Width of the text in dots.
  long long measure(const std::u32string& text, const FontSpec& font);
  // Advance of one character in 1/64 dot; measure() is the sum of these, rounded to dots.
  long long advance(char32_t cp, const FontSpec& font);
  // Distance from the top of the cell to the baseline.
  int baseline(const FontSpec& font) const;
  // Height of one line of text (the cell height).
  int lineHeight(const FontSpec& font) const;

  // Draws `text` with its baseline start at (u, baselineV) in the field's own frame. Glyphs
  // that fall off the canvas are neither rasterised nor visited.
  void draw(Canvas& canvas, const Placement& place, long long u, long long baselineV,
            const std::u32string& text, const FontSpec& font);

 private:
  // What laying out a glyph needs, known without rasterising it.
  struct Metrics {
    long advance = 0;   // 26.6 fixed point
    int leftShift = 0;  // added to the bitmap's left edge (font 0's own side bearings)
    // Bounds of the outline in 1/64 dot, y upwards from the baseline; unknown for glyphs
    // that come as bitmaps.
    bool bounded = false;
    long xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  };
  struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<unsigned char> coverage;
  };
  struct Scale {
    int faceIndex;
    long emX;           // 26.6
    long emY;           // 26.6
    long fixedAdvance;  // 26.6, 0 for proportional fonts
  };
  using Key = std::tuple<int, long, long, char32_t>;

  Scale scaleFor(const FontSpec& font) const;
  const Metrics& metrics(const Scale& scale, char32_t cp);
  // The rasterised glyph, or nothing when the budget is spent.
  const Glyph* glyph(const Scale& scale, char32_t cp, const Metrics& m);
  bool charge(long long units) { return !budget_ || budget_->charge(units); }

  struct Impl;
  std::unique_ptr<Impl> impl_;
  WorkBudget* budget_ = nullptr;
  std::map<Key, Metrics> metrics_;
  std::map<Key, Glyph> glyphs_;
  std::size_t glyphBytes_ = 0;  // coverage kept in glyphs_
};

// Cell height, width and gap between characters of a bitmap font, in dots at 8 dots/mm.
struct BitmapFontCell {
  int height;
  int width;
  int gap;
};
const BitmapFontCell* bitmapFontCell(char name);

}  // namespace tessaro
