#pragma once

#include "Canvas.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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

    // Width of the text in dots.
    long long measure(const std::u32string& text, const FontSpec& font);
    // Distance from the top of the cell to the baseline.
    int baseline(const FontSpec& font) const;
    // Height of one line of text (the cell height).
    int lineHeight(const FontSpec& font) const;

    // Draws `text` with its baseline start at (u, baselineV) in the field's own frame.
    void draw(Canvas& canvas, const Placement& place, long long u, long long baselineV, const std::u32string& text,
              const FontSpec& font);

private:
    struct Glyph {
        int left = 0;
        int top = 0;
        int width = 0;
        int rows = 0;
        long advance = 0; // 26.6 fixed point
        std::vector<unsigned char> coverage;
    };
    struct Scale {
        int faceIndex;
        long emX; // 26.6
        long emY; // 26.6
        long fixedAdvance; // 26.6, 0 for proportional fonts
    };

    Scale scaleFor(const FontSpec& font) const;
    const Glyph& glyph(const Scale& scale, char32_t cp);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::map<std::tuple<int, long, long, char32_t>, Glyph> cache_;
};

// Cell height, width and gap between characters of a bitmap font, in dots at 8 dots/mm.
struct BitmapFontCell {
    int height;
    int width;
    int gap;
};
const BitmapFontCell* bitmapFontCell(char name);

} // namespace tessaro
