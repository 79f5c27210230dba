#include "FieldPainter.h"

#include <algorithm>
#include <utility>

#include "WorkBudget.h"

namespace tessaro {

namespace {

constexpr std::size_t kMaxLines = 8000;  // as many as a field has characters

// Splits text into the lines of a field block: "\&" breaks a line, words wrap at
// the block width, and a word wider than the block is broken where it must. Each
// character is measured once, however long the text and however often a word is
// broken.
std::vector<std::u32string> wrapLines(const std::u32string& text, const FieldBlock& fb,
                                      TextRenderer& tr, const FontSpec& font) {
  std::vector<std::u32string> paragraphs(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\\' && i + 1 < text.size() && text[i + 1] == U'&') {
      paragraphs.emplace_back();
      ++i;
    } else {
      paragraphs.back() += text[i];
    }
  }
  // A width in dots from a sum of advances, rounded as TextRenderer::measure rounds it.
  auto dots = [](long long advances) { return (advances + 32) / 64; };
  const long long space = tr.advance(U' ', font);
  std::vector<std::u32string> lines;
  for (const auto& para : paragraphs) {
    if (fb.width <= 0) {
      lines.push_back(para);
      continue;
    }
    const std::size_t n = para.size();
    // sum[k]: the advances of the first k characters; wordEnd[k]: where the word at k ends.
    std::vector<long long> sum(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) sum[k + 1] = sum[k] + tr.advance(para[k], font);
    std::vector<std::size_t> wordEnd(n + 1, n);
    for (std::size_t k = n; k-- > 0;) wordEnd[k] = para[k] == U' ' ? k : wordEnd[k + 1];

    std::u32string line;
    long long lineAdvance = 0;
    std::size_t i = 0;
    bool any = false;
    while (i < n) {
      const std::size_t j = wordEnd[i];
      const long long wordAdvance = sum[j] - sum[i];
      const long long candidate = line.empty() ? wordAdvance : lineAdvance + space + wordAdvance;
      if (dots(candidate) <= fb.width || (line.empty() && j == i)) {
        if (!line.empty()) line += U' ';
        line.append(para, i, j - i);
        lineAdvance = candidate;
      } else if (!line.empty()) {
        lines.push_back(line);
        any = true;
        line.clear();
        lineAdvance = 0;
        continue;  // retry the word on a fresh line
      } else {
        // The word alone is too wide: break it between characters.
        std::size_t k = 1;
        while (i + k < j && dots(sum[i + k + 1] - sum[i]) <= fb.width) ++k;
        lines.push_back(para.substr(i, k));
        any = true;
        i += k;
        continue;
      }
      i = j + 1;
      if (lines.size() > kMaxLines) break;
    }
    if (!line.empty() || !any) lines.push_back(line);
  }
  return lines;
}

}  // namespace

FieldPainter::FieldPainter(TextRenderer& text) : text_(text) {}

void FieldPainter::text(std::u32string text, const FontSpec& font, Orientation o,
                        const Position& pos, const std::optional<FieldBlock>& block, bool reverse,
                        std::vector<Draw>& out) const {
  if (font.name == 'B')
    for (auto& c : text)  // font B has capitals only
      if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  const long long lineH = text_.lineHeight(font);
  const long long base = text_.baseline(font);

  if (!block) {
    const long long w = text_.measure(text, font);
    const long long x = pos.rightAligned ? pos.x - w : pos.x;
    const Placement place = pos.typeset
                                ? Placement::atAnchor(o, x, pos.y, w, lineH, 0, base, reverse)
                                : Placement::atCorner(o, x, pos.y, w, lineH, reverse);
    out.push_back([&tr = text_, place, text, font, base](Canvas& c) {
      tr.draw(c, place, 0, base, text, font);
    });
    return;
  }

  FieldBlock fb = *block;
  if (fb.height > 0)
    fb.maxLines =
        static_cast<int>(std::clamp<long long>(fb.height / std::max<long long>(1, lineH), 1, 9999));
  std::vector<std::u32string> lines = wrapLines(text, fb, text_, font);
  if (fb.height > 0 && lines.size() > static_cast<std::size_t>(fb.maxLines))
    lines.resize(static_cast<std::size_t>(fb.maxLines));
  const long long pitch = lineH + fb.spacing;
  const int shown = fb.maxLines;
  const long long boxH = shown * lineH + (shown - 1) * fb.spacing;
  long long boxW = fb.width;
  if (boxW <= 0)
    for (const auto& l : lines) boxW = std::max(boxW, text_.measure(l, font));
  // ^FT sets the baseline of the block's last line.
  const long long anchorV = (shown - 1) * pitch + base;
  const Placement place =
      pos.typeset ? Placement::atAnchor(o, pos.x, pos.y, boxW, boxH, 0, anchorV, reverse)
                  : Placement::atCorner(o, pos.x, pos.y, boxW, boxH, reverse);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Lines beyond the block's count print over its last line.
    const long long row = std::min<long long>(static_cast<long long>(i), shown - 1);
    const long long lw = text_.measure(lines[i], font);
    long long u = 0;
    if (fb.justify == 'C')
      u = (boxW - lw - text_.measure(U" ", font)) / 2;  // a centred line keeps its closing space
    else if (fb.justify == 'R')
      u = boxW - lw;
    else if (i > 0)
      u = fb.hangingIndent;
    const long long baseline = row * pitch + base;
    out.push_back([&tr = text_, place, line = lines[i], font, u, baseline](Canvas& c) {
      tr.draw(c, place, u, baseline, line, font);
    });
  }
}

FieldPainter::Draw FieldPainter::barcode(std::shared_ptr<const BarcodeShape> shape, Orientation o,
                                         const Position& pos, bool reverse) const {
  const Placement place =
      pos.typeset ? Placement::atAnchor(o, pos.x, pos.y, shape->width, shape->height, 0,
                                        shape->anchorV, reverse)
                  : Placement::atCorner(o, pos.x, pos.y, shape->width, shape->height, reverse);
  return [&tr = text_, place, shape](Canvas& c) {
    if (!c.charge(static_cast<long long>(shape->rects.size()))) return;
    for (const auto& r : shape->rects) place.fill(c, r.u, r.v, r.w, r.h);
    long long u0 = 0, v0 = 0, u1 = shape->rasterWidth, v1 = shape->rasterHeight;
    if (place.clipToCanvas(c, u0, v0, u1, v1)) {
      if (!c.charge((u1 - u0) * (v1 - v0))) return;
      const Placement::Dots dots = place.dots(c, u0, v0);
      for (long long y = v0; y < v1; ++y) {
        std::ptrdiff_t at = dots.index + (y - v0) * dots.vStep;
        for (long long x = u0; x < u1; ++x, at += dots.uStep)
          if (const auto v = shape->raster[static_cast<std::size_t>(y) * shape->rasterWidth + x])
            c.paintAt(at, v, place.reverse);
      }
    }
    for (const auto& cap : shape->captions)
      tr.draw(c, place, cap.u, cap.baseline, cap.text, cap.font);
  };
}

}  // namespace tessaro
