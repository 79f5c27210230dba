#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Barcode.h"
#include "Canvas.h"
#include "TextRenderer.h"

namespace tessaro {

// A field block (^FB, ^TB): text wrapped to a width over a number of lines.
struct FieldBlock {
  long long width = 0;
  int maxLines = 1;
  long long spacing = 0;
  char justify = 'L';
  long long hangingIndent = 0;
  long long height = 0;  // ^TB: lines that do not fit this height are not printed
};

// Lays out the label's text and barcode fields: where each line or symbol goes for the
// field's position, orientation and block, and returns the drawings to run on the canvas
// once the whole label is read. Text is measured and drawn with the given TextRenderer,
// which must outlive the drawings.
class FieldPainter {
 public:
  using Draw = std::function<void(Canvas&)>;

  // Where a field goes: its corner, or with `typeset` (^FT) the start of its baseline;
  // with `rightAligned` the position is the field's right end.
  struct Position {
    long long x = 0;
    long long y = 0;
    bool typeset = false;
    bool rightAligned = false;
  };

  explicit FieldPainter(TextRenderer& text);

  // Adds the drawings of a text field, in a resolved font, to `out`: one line, or the
  // lines of its block.
  void text(std::u32string text, const FontSpec& font, Orientation o, const Position& pos,
            const std::optional<FieldBlock>& block, bool reverse, std::vector<Draw>& out) const;
  // The drawing of a barcode symbol with its captions.
  Draw barcode(std::shared_ptr<const BarcodeShape> shape, Orientation o, const Position& pos,
               bool reverse) const;

 private:
  TextRenderer& text_;
};

}  // namespace tessaro
