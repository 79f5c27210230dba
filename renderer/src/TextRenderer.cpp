#include "TextRenderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tessaro {

namespace {

// Sans faces for font 0, best match first: a condensed bold grotesque is closest
// to the printer's own font 0.
const char* const kSansFiles[] = {
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/hinted/RobotoCondensed-Bold.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf",
    "/usr/share/fonts/type1/urw-base35/NimbusSansNarrow-Bold.t1",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
};
// Monospaced faces for the bitmap fonts: font B is a heavy capitals-only face,
// the others (and the barcode interpretation line) are of regular weight.
const char* const kMonoBoldFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf",
};
const char* const kMonoFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};
// Wide coverage face used for characters the chosen face lacks.
const char* const kFallbackFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

bool fileExists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string fontconfigMatch(const char* pattern) {
  std::string result;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return result;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (pat) {
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &res);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        result = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  return result;
}

template <std::size_t N>
std::string findFont(const char* const (&files)[N], const char* fcPattern) {
  for (const char* f : files)
    if (fileExists(f)) return f;
  return fontconfigMatch(fcPattern);
}

constexpr BitmapFontCell kCells[] = {
    {9, 5, 1},    // A
    {11, 7, 2},   // B
    {18, 10, 2},  // C
    {18, 10, 2},  // D
    {28, 15, 5},  // E
    {26, 13, 3},  // F
    {60, 40, 8},  // G
    {21, 13, 6},  // H
};

// Proportions of the stand-in faces within a printer font cell.
constexpr double kSansEmPerCell = 1.03;  // em size of font 0 per dot of cell height
constexpr double kSansWidth = 0.97;      // horizontal squeeze of font 0 at equal height and width
constexpr double kSansBaseline = 0.73;   // baseline below the cell top, per cell height
constexpr double kSansDigitAdvance =
    0.95;                                 // advance of font 0 figures per advance of the stand-in's
constexpr double kBitmapBaseline = 0.78;  // the same for the bitmap fonts
constexpr double kBitmapCap = 0.78;       // capital height of the bitmap fonts per cell height
constexpr double kMonoCapPerEm =
    0.729;  // cap height (and figure height) of the monospaced face per em
constexpr double kMonoAdvancePerEm = 0.602;  // advance of the monospaced face per em

// Font 0's character widths differ from the stand-in face's. For each character
// whose difference is measurable, the change of its advance and of its left side
// bearing, per dot of character width; measured on rendered reference labels of
// sizes from 16 to 125 dots. Punctuation is too small to measure this way and
// keeps the stand-in's metrics. Sorted by code point.
struct FontZeroMetric {
  char32_t cp;
  double advance;
  double left;
};
constexpr FontZeroMetric kFontZeroMetrics[] = {
    {U' ', +0.063, +0.000}, {U'/', -0.033, +0.013}, {U'0', -0.008, -0.024}, {U'1', +0.000, +0.018},
    {U'2', +0.000, -0.027}, {U'3', +0.013, +0.014}, {U'4', +0.000, -0.031}, {U'5', +0.015, +0.000},
    {U'6', -0.011, +0.000}, {U'8', +0.015, +0.000}, {U'9', +0.000, -0.012}, {U'A', -0.033, -0.012},
    {U'B', +0.000, +0.012}, {U'C', -0.032, +0.000}, {U'D', +0.009, +0.000}, {U'E', +0.013, +0.024},
    {U'F', +0.028, +0.030}, {U'G', +0.009, +0.000}, {U'I', +0.016, +0.025}, {U'K', -0.009, +0.011},
    {U'L', -0.011, +0.000}, {U'M', +0.008, +0.018}, {U'N', -0.009, -0.013}, {U'O', -0.045, +0.009},
    {U'P', -0.018, +0.000}, {U'R', +0.039, +0.030}, {U'T', -0.056, -0.024}, {U'U', +0.008, -0.035},
    {U'V', -0.057, -0.036}, {U'W', +0.074, +0.048}, {U'X', +0.000, -0.013}, {U'Y', +0.047, +0.000},
    {U'Z', +0.000, -0.021}, {U'a', -0.017, +0.000}, {U'b', -0.024, -0.035}, {U'c', -0.015, +0.023},
    {U'd', -0.009, -0.008}, {U'e', +0.009, +0.008}, {U'f', +0.000, -0.023}, {U'g', -0.016, +0.013},
    {U'h', +0.014, +0.023}, {U'i', +0.000, -0.015}, {U'k', -0.039, +0.000}, {U'l', +0.009, +0.023},
    {U'm', +0.000, -0.032}, {U'o', -0.017, +0.000}, {U'p', +0.000, +0.022}, {U'r', +0.000, +0.014},
    {U's', -0.028, +0.000}, {U't', -0.026, -0.009}, {U'u', +0.009, +0.012}, {U'v', -0.027, -0.035},
    {U'w', -0.022, +0.000}, {U'x', +0.000, +0.012}, {U'y', +0.018, +0.010}, {U'z', -0.040, -0.012},
};
static_assert(std::is_sorted(std::begin(kFontZeroMetrics), std::end(kFontZeroMetrics),
                             [](const FontZeroMetric& a, const FontZeroMetric& b) {
                               return a.cp < b.cp;
                             }));

const FontZeroMetric* fontZeroMetric(char32_t cp) {
  const auto* it = std::lower_bound(std::begin(kFontZeroMetrics), std::end(kFontZeroMetrics), cp,
                                    [](const FontZeroMetric& m, char32_t c) { return m.cp < c; });
  return it != std::end(kFontZeroMetrics) && it->cp == cp ? it : nullptr;
}

}  // namespace

const BitmapFontCell* bitmapFontCell(char name) {
  if (name >= 'A' && name <= 'H') return &kCells[name - 'A'];
  return nullptr;
}

struct TextRenderer::Impl {
  FT_Library library = nullptr;
  FT_Face faces[4] = {nullptr, nullptr, nullptr, nullptr};  // sans, bold mono, fallback, mono

  ~Impl() {
    for (FT_Face f : faces)
      if (f) FT_Done_Face(f);
    if (library) FT_Done_FreeType(library);
  }
};

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) {
    impl_->library = nullptr;
    return;
  }
  const std::string paths[4] = {
      findFont(kSansFiles, "sans:bold:width=75"),
      findFont(kMonoBoldFiles, "monospace:bold"),
      findFont(kFallbackFiles, "sans:bold"),
      findFont(kMonoFiles, "monospace"),
  };
  for (int i = 0; i < 4; ++i)
    if (!paths[i].empty() &&
        FT_New_Face(impl_->library, paths[i].c_str(), 0, &impl_->faces[i]) != 0)
      impl_->faces[i] = nullptr;
  // Any face stands in for a missing one.
  for (int i = 0; i < 4; ++i)
    if (!impl_->faces[i])
      for (int j = 0; j < 4; ++j)
        if (impl_->faces[j] &&
            FT_New_Face(impl_->library, paths[j].c_str(), 0, &impl_->faces[i]) == 0)
          break;
}

TextRenderer::~TextRenderer() = default;

bool TextRenderer::usable() const {
  return impl_->faces[0] && impl_->faces[1] && impl_->faces[3];
}

int TextRenderer::lineHeight(const FontSpec& font) const {
  return std::max(1, font.height);
}

int TextRenderer::baseline(const FontSpec& font) const {
  if (font.name == FontSpec::kCaption)
    return static_cast<int>(std::lround(font.height * kMonoCapPerEm));
  const double share = font.name == 'B'            ? 1.0
                       : bitmapFontCell(font.name) ? kBitmapBaseline
                                                   : kSansBaseline;
  return static_cast<int>(std::lround(font.height * share));
}

TextRenderer::Scale TextRenderer::scaleFor(const FontSpec& font) const {
  const double h = std::max(1, font.height);
  const double w = std::max(1, font.width);
  if (font.name == FontSpec::kCaption) return {3, std::lround(h * 64), std::lround(h * 64), 0};
  if (const BitmapFontCell* cell = bitmapFontCell(font.name)) {
    // Capitals fill the cell above the descender area; the advance is the
    // magnified cell width plus the gap between characters.
    // Font B has no lower case, so its capitals take the whole cell.
    const double capHeight = h * (font.name == 'B' ? 0.95 : kBitmapCap);
    const double emY = capHeight / kMonoCapPerEm;
    const double advance = w * (cell->width + cell->gap) / cell->width;
    const double emX = advance / kMonoAdvancePerEm;
    return {font.name == 'B' ? 1 : 3, std::lround(emX * 64), std::lround(emY * 64),
            std::lround(advance * 64)};
  }
  const double emY = h * kSansEmPerCell;
  const double emX = emY * w / h * kSansWidth;
  return {0, std::lround(emX * 64), std::lround(emY * 64), 0};
}

namespace {

// Loads the glyph for `cp` from the face at `faceIndex` (or the wide coverage face when that
// lacks it) at the size `emX` × `emY` (26.6), and rasterises it when `render`. The face's glyph
// slot, or null when FreeType cannot load or rasterise it.
FT_GlyphSlot loadGlyph(FT_Face const (&faces)[4], int faceIndex, long emX, long emY, char32_t cp,
                       bool render) {
  FT_Face face = faces[faceIndex];
  FT_UInt index = face ? FT_Get_Char_Index(face, cp) : 0;
  if (index == 0 && faces[2] && cp > 0x7F) {
    face = faces[2];
    index = FT_Get_Char_Index(face, cp);
  }
  if (!face || FT_Set_Char_Size(face, std::max(1L, emX), std::max(1L, emY), 72, 72) != 0 ||
      FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) != 0)
    return nullptr;
  if (render && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  return face->glyph;
}

// Font 0's hyphen is a plain bar, longer and lower than the stand-in face's: about 0.55 of the
// character width long, 0.11 of the height thick, its top 0.40 of the height below the cell top,
// in a cell 0.91 of the width wide (the bar starts 0.18 of the width in, and the next character
// begins about 0.18 of the width after its end). `w` and `h` are the character width and height.
struct Hyphen {
  int left, width, top, rows;
  long advance;
};
Hyphen fontZeroHyphen(double w, double h) {
  return {static_cast<int>(std::lround(0.18 * w)),
          std::max(1, static_cast<int>(std::lround(0.55 * w))),
          static_cast<int>(std::lround((kSansBaseline - 0.40) * h)),
          std::max(1, static_cast<int>(std::lround(0.11 * h))), std::lround(0.91 * w * 64)};
}

// Rasterised glyphs kept for reuse; past this the cache starts afresh.
constexpr std::size_t kMaxCachedGlyphBytes = 64u << 20;

// Dots by which a glyph's bitmap may reach beyond its outline's bounds rounded outwards.
constexpr long long kBitmapSlack = 2;

long long floorDiv64(long v) {
  return v >= 0 ? v / 64 : -((-v + 63) / 64);
}
long long ceilDiv64(long v) {
  return -floorDiv64(-v);
}

}  // namespace

const TextRenderer::Metrics& TextRenderer::metrics(const Scale& scale, char32_t cp) {
  const Key key{scale.faceIndex, scale.emX, scale.emY, cp};
  if (auto it = metrics_.find(key); it != metrics_.end()) return it->second;
  charge(WorkBudget::kGlyphLoaded);
  Metrics m;
  // The character width of font 0 in dots, for its own metrics.
  const double w = scale.emX / 64.0 / (kSansEmPerCell * kSansWidth);
  if (scale.faceIndex == 0 && cp == U'-') {
    const Hyphen bar = fontZeroHyphen(w, scale.emY / 64.0 / kSansEmPerCell);
    m.advance = bar.advance;
    m.bounded = true;
    m.xMin = bar.left * 64L;
    m.xMax = (bar.left + bar.width) * 64L;
    m.yMax = bar.top * 64L;
    m.yMin = (bar.top - bar.rows) * 64L;
    return metrics_.emplace(key, m).first->second;
  }
  if (const FT_GlyphSlot slot =
          loadGlyph(impl_->faces, scale.faceIndex, scale.emX, scale.emY, cp, false)) {
    m.advance = slot->advance.x;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      m.bounded = true;
      m.xMin = box.xMin;
      m.yMin = box.yMin;
      m.xMax = box.xMax;
      m.yMax = box.yMax;
    }
  }
  if (scale.fixedAdvance) m.advance = scale.fixedAdvance;
  if (scale.faceIndex == 0) {
    if (const FontZeroMetric* fm = fontZeroMetric(cp)) {
      m.advance += std::lround(fm->advance * w * 64);
      m.leftShift += static_cast<int>(std::lround(fm->left * w));
    }
    if (cp >= U'0' && cp <= U'9') {
      // Font 0 sets its figures closer than the stand-in face's tabular ones.
      const long adv = std::lround(m.advance * kSansDigitAdvance);
      m.leftShift -= static_cast<int>((m.advance - adv) / 2 / 64);
      m.advance = adv;
    }
  }
  return metrics_.emplace(key, m).first->second;
}

const TextRenderer::Glyph* TextRenderer::glyph(const Scale& scale, char32_t cp, const Metrics& m) {
  const Key key{scale.faceIndex, scale.emX, scale.emY, cp};
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;
  // Rasterising costs about as much as the dots it makes: charged from the outline's bounds.
  const long long area = m.bounded ? (ceilDiv64(m.xMax) - floorDiv64(m.xMin) + 1) *
                                         (ceilDiv64(m.yMax) - floorDiv64(m.yMin) + 1)
                                   : (scale.emX / 64 + 2) * (scale.emY / 64 + 2);
  if (!charge(WorkBudget::kGlyphRasterised +
              WorkBudget::per(area, WorkBudget::kRasterisedDotsPerUnit)))
    return nullptr;
  Glyph g;
  if (scale.faceIndex == 0 && cp == U'-') {
    const double w = scale.emX / 64.0 / (kSansEmPerCell * kSansWidth);
    const Hyphen bar = fontZeroHyphen(w, scale.emY / 64.0 / kSansEmPerCell);
    g.left = bar.left;
    g.width = bar.width;
    g.top = bar.top;
    g.rows = bar.rows;
    g.coverage.assign(static_cast<std::size_t>(g.width) * g.rows, 255);
  } else if (const FT_GlyphSlot slot =
                 loadGlyph(impl_->faces, scale.faceIndex, scale.emX, scale.emY, cp, true)) {
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left + m.leftShift;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.rows);
    for (int r = 0; r < g.rows; ++r)
      std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch, g.width,
                  g.coverage.begin() + static_cast<std::ptrdiff_t>(r) * g.width);
  }
  if (glyphBytes_ + g.coverage.size() > kMaxCachedGlyphBytes) {
    glyphs_.clear();
    glyphBytes_ = 0;
  }
  glyphBytes_ += g.coverage.size();
  return &glyphs_.emplace(key, std::move(g)).first->second;
}

long long TextRenderer::measure(const std::u32string& text, const FontSpec& font) {
  if (!usable()) return 0;
  const Scale scale = scaleFor(font);
  charge(static_cast<long long>(text.size()) * WorkBudget::kGlyph);
  long long total = 0;
  for (char32_t cp : text) total += metrics(scale, cp).advance;
  return (total + 32) / 64;
}

long long TextRenderer::advance(char32_t cp, const FontSpec& font) {
  if (!usable()) return 0;
  charge(WorkBudget::kGlyph);
  return metrics(scaleFor(font), cp).advance;
}

void TextRenderer::draw(Canvas& canvas, const Placement& place, long long u, long long baselineV,
                        const std::u32string& text, const FontSpec& font) {
  if (!usable()) return;
  const Scale scale = scaleFor(font);
  const int cellWidth = std::max(1, font.width);
  long long pen = u * 64;
  for (char32_t cp : text) {
    if (!canvas.charge(WorkBudget::kGlyph)) return;
    const Metrics& m = metrics(scale, cp);
    const long long penDots = (pen + 32) / 64;
    pen += m.advance;
    if (m.bounded) {
      // A box sure to hold the glyph's dots: a glyph wholly off the canvas is not rasterised.
      long long u0, u1;
      if (scale.fixedAdvance) {
        const long long most = ceilDiv64(m.xMax) - floorDiv64(m.xMin) + 2 * kBitmapSlack;
        u0 = penDots + (cellWidth - most) / 2 - 2;
        u1 = penDots + (cellWidth + most) / 2 + 2;
      } else {
        u0 = penDots + m.leftShift + floorDiv64(m.xMin) - kBitmapSlack;
        u1 = penDots + m.leftShift + ceilDiv64(m.xMax) + kBitmapSlack;
      }
      long long v0 = baselineV - ceilDiv64(m.yMax) - kBitmapSlack;
      long long v1 = baselineV - floorDiv64(m.yMin) + kBitmapSlack;
      if (!place.clipToCanvas(canvas, u0, v0, u1, v1)) continue;
    }
    const Glyph* g = glyph(scale, cp, m);
    if (!g) return;
    // Fixed-cell fonts centre each character in its cell; the gap between characters
    // follows the cell.
    const long long x0 =
        scale.fixedAdvance ? penDots + (cellWidth - g->width) / 2 : penDots + g->left;
    const long long y0 = baselineV - g->top;
    long long c0 = x0, c1 = x0 + g->width, r0 = y0, r1 = y0 + g->rows;
    if (!place.clipToCanvas(canvas, c0, r0, c1, r1)) continue;
    if (!canvas.charge((c1 - c0) * (r1 - r0))) return;
    const Placement::Dots dots = place.dots(canvas, c0, r0);
    for (long long v = r0; v < r1; ++v) {
      const unsigned char* row = g->coverage.data() + (v - y0) * g->width;
      std::ptrdiff_t at = dots.index + (v - r0) * dots.vStep;
      for (long long c = c0; c < c1; ++c, at += dots.uStep)
        if (const unsigned char cov = row[c - x0]) canvas.paintAt(at, cov, place.reverse);
    }
  }
}

}  // namespace tessaro
