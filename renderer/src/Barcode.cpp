#include "Barcode.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "AztecCode.h"
#include "Code128.h"
#include "Pdf417.h"
#include "QrCode.h"

namespace tessaro {

namespace {

std::string param(const BarcodeCommand& cmd, std::size_t i) {
  return i < cmd.params.size() ? cmd.params[i] : std::string();
}

int intParam(const BarcodeCommand& cmd, std::size_t i, int fallback, int lo, int hi) {
  // Lenient like every parameter: stray characters are skipped, fractions cut off.
  std::string digits;
  for (char c : param(cmd, i)) {
    if (c == '.') break;
    if (c >= '0' && c <= '9' && digits.size() < 9) digits += c;
  }
  if (digits.empty()) return fallback;
  return static_cast<int>(std::clamp<long>(std::strtol(digits.c_str(), nullptr, 10), lo, hi));
}

bool yesParam(const BarcodeCommand& cmd, std::size_t i, bool fallback) {
  const std::string s = param(cmd, i);
  if (s.empty()) return fallback;
  return s[0] == 'Y' || s[0] == 'y';
}

char letterParam(const BarcodeCommand& cmd, std::size_t i, char fallback) {
  const std::string s = param(cmd, i);
  return s.empty() ? fallback : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

using Symbol = std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)>;

Symbol encodeWithZint(int symbology, std::string_view data, int option1 = -1, int option2 = 0,
                      int option3 = 0, int inputMode = DATA_MODE, const char* primary = nullptr) {
  Symbol sym(ZBarcode_Create(), &ZBarcode_Delete);
  if (!sym || data.empty() || data.size() > 4000) return Symbol(nullptr, &ZBarcode_Delete);
  sym->symbology = symbology;
  sym->option_1 = option1;
  sym->option_2 = option2;
  sym->option_3 = option3;
  sym->input_mode = inputMode;
  if (primary) std::snprintf(sym->primary, sizeof sym->primary, "%s", primary);
  const int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
  if (rc >= ZINT_ERROR || sym->rows <= 0 || sym->width <= 0)
    return Symbol(nullptr, &ZBarcode_Delete);
  return sym;
}

bool moduleSet(const zint_symbol& s, int row, int col) {
  return (s.encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

// Bar/space run widths of a one-row symbol, bar first.
std::vector<int> runsOf(const zint_symbol& s) {
  std::vector<int> runs;
  bool bar = true;
  int len = 0;
  for (int c = 0; c < s.width; ++c) {
    if (moduleSet(s, 0, c) == bar) {
      ++len;
    } else {
      runs.push_back(len);
      bar = !bar;
      len = 1;
    }
  }
  runs.push_back(len);
  return runs;
}

FontSpec captionFont(int moduleWidth) {
  // The interpretation line grows with the module width: an em of ten modules,
  // so a figure is about six modules wide.
  const int em = std::clamp(moduleWidth * 10, 10, 200);
  return FontSpec{FontSpec::kCaption, em, em};
}

// Space between the bars and the figures of an interpretation line below them.
constexpr long long kCaptionGap = 6;

// A linear symbol from bar/space widths in dots, with an optional caption line.
BarcodeShape linearShape(const std::vector<long long>& widths, long long height, bool caption,
                         bool above, const std::string& text, int moduleWidth,
                         TextRenderer& renderer) {
  BarcodeShape shape;
  long long x = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i % 2 == 0 && widths[i] > 0) shape.rects.push_back({x, 0, widths[i], height});
    x += widths[i];
  }
  shape.width = x;
  shape.height = height;
  shape.anchorV = height;
  if (caption && !text.empty()) {
    const FontSpec font = captionFont(moduleWidth);
    std::u32string t(text.begin(), text.end());
    for (auto& c : t) c &= 0xFF;
    const long long tw = renderer.measure(t, font);
    const long long u = (x - tw) / 2;
    const int lineH = renderer.lineHeight(font);
    if (above) {
      for (auto& r : shape.rects) r.v += lineH;
      shape.captions.push_back({u, renderer.baseline(font), t, font});
      shape.anchorV = height + lineH;
    } else {
      shape.captions.push_back({u, height + kCaptionGap + renderer.baseline(font), t, font});
    }
    shape.height = height + lineH + kCaptionGap;
  }
  return shape;
}

std::vector<long long> scaleModules(const std::vector<int>& modules, int moduleWidth) {
  std::vector<long long> widths;
  widths.reserve(modules.size());
  for (int m : modules) widths.push_back(static_cast<long long>(m) * moduleWidth);
  return widths;
}

// Two-width symbologies: zint's narrow and wide elements, redrawn at the ^BY ratio.
std::vector<long long> twoWidth(const zint_symbol& s, int moduleWidth, double ratio) {
  const std::vector<int> runs = runsOf(s);
  const int narrow = runs.empty() ? 1 : *std::min_element(runs.begin(), runs.end());
  const long long wide = std::max<long long>(moduleWidth + 1, std::llround(moduleWidth * ratio));
  std::vector<long long> widths;
  for (int r : runs) widths.push_back(r > narrow ? wide : moduleWidth);
  return widths;
}

// A two-dimensional symbol drawn as square (or `cellW` × `cellH`) modules.
BarcodeShape matrixShape(const zint_symbol& s, long long cellW, long long cellH,
                         bool usesRowHeights = false) {
  BarcodeShape shape;
  long long v = 0;
  for (int r = 0; r < s.rows; ++r) {
    const long long h = cellH;
    (void)usesRowHeights;
    int c = 0;
    while (c < s.width) {
      if (!moduleSet(s, r, c)) {
        ++c;
        continue;
      }
      int e = c;
      while (e < s.width && moduleSet(s, r, e)) ++e;
      shape.rects.push_back({c * cellW, v, (e - c) * cellW, h});
      c = e;
    }
    v += h;
  }
  shape.width = s.width * cellW;
  shape.height = v;
  shape.anchorV = v;
  return shape;
}

BarcodeShape maxiCode(const zint_symbol& s) {
  // The printer draws MaxiCode at its fixed physical size, measured from its
  // output at 8 dots/mm: the 30 hexagon columns, odd rows shifted by half a
  // column, span one inch from the first hexagon's left edge to the last one's
  // right edge (29.5 pitches plus one hexagon of 0.9 pitch); rows sit √3/2 of the
  // horizontal pitch apart, as in a close-packed hexagonal grid. Hexagons stand
  // on a point: 0.9 pitch across the flats, 2/√3 of that from point to point.
  // The first hexagons touch the field origin; the quiet zone is left to the
  // label's layout. The finder is three dark rings round a light centre, each band 0.75
  // pitch wide, centred on the module at row 16, column 14.
  constexpr double dotsPerInch = 203.2;
  constexpr double pitchX = dotsPerInch / 30.4;
  const double pitchY = pitchX * std::sqrt(3.0) / 2;
  const double flat = 0.9 * pitchX;
  const double point = flat * 2 / std::sqrt(3.0);
  const double inkW = 29.5 * pitchX + flat;
  const double inkH = 32 * pitchY + point;
  const int w = static_cast<int>(std::ceil(inkW));
  const int h = static_cast<int>(std::ceil(inkH));
  const double left = 0, top = 0;
  BarcodeShape shape;
  shape.rasterWidth = w;
  shape.rasterHeight = h;
  shape.raster.assign(static_cast<std::size_t>(w) * h, 0);
  auto set = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < w && y < h) shape.raster[static_cast<std::size_t>(y) * w + x] = 255;
  };
  // A pixel is inside the pointy-top hexagon when its centre lies within half the
  // flat width horizontally and within the slanted edges.
  auto hexagon = [&](double cx, double cy) {
    const double hw = flat / 2, hh = point / 2;
    for (int y = static_cast<int>(std::floor(cy - hh)); y <= static_cast<int>(std::ceil(cy + hh));
         ++y)
      for (int x = static_cast<int>(std::floor(cx - hw)); x <= static_cast<int>(std::ceil(cx + hw));
           ++x) {
        const double dx = std::abs(x + 0.5 - cx), dy = std::abs(y + 0.5 - cy);
        if (dx <= hw && dy <= hh - dx / std::sqrt(3.0)) set(x, y);
      }
  };
  const double x0 = left + flat / 2, y0 = top + point / 2;
  for (int r = 0; r < std::min(s.rows, 33); ++r)
    for (int c = 0; c < std::min(s.width, 30); ++c)
      if (moduleSet(s, r, c)) hexagon(x0 + c * pitchX + (r % 2 ? pitchX / 2 : 0), y0 + r * pitchY);
  const double cx = x0 + 14 * pitchX, cy = y0 + 16 * pitchY;
  const double band = 0.75 * pitchX;
  for (int y = static_cast<int>(cy - 6 * band) - 1; y <= static_cast<int>(cy + 6 * band) + 1; ++y)
    for (int x = static_cast<int>(cx - 6 * band) - 1; x <= static_cast<int>(cx + 6 * band) + 1;
         ++x) {
      if (x < 0 || y < 0 || x >= w || y >= h) continue;
      const int ring = static_cast<int>(std::hypot(x + 0.5 - cx, y + 0.5 - cy) / band);
      if (ring < 6) shape.raster[static_cast<std::size_t>(y) * w + x] = ring % 2 == 1 ? 255 : 0;
    }
  shape.width = w;
  shape.height = h;
  shape.anchorV = h;
  return shape;
}

std::string digitsOnly(std::string_view data) {
  std::string d;
  for (char c : data)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// ^BQ data: an error correction letter and an input mode before the first comma.
// Automatic input (A) splits the data into numeric, alphanumeric and byte runs;
// manual input (M) names the mode of the data with a letter: N numeric,
// A alphanumeric, B byte (after a four digit length), K kanji (carried as bytes).
// The printer sets the symbol below the field origin by the ^BY bar code height.
// A square symbol of dark and light modules, drawn as one rectangle per run of dark modules in
// a row, `mag` dots per module, `drop` dots below the field origin.
template <typename Symbol>
BarcodeShape moduleMatrixShape(const Symbol& sym, long long mag, long long drop) {
  BarcodeShape shape;
  for (int r = 0; r < sym.size; ++r)
    for (int c = 0; c < sym.size;) {
      if (!sym.dark(r, c)) {
        ++c;
        continue;
      }
      int e = c;
      while (e < sym.size && sym.dark(r, e)) ++e;
      shape.rects.push_back({static_cast<long long>(c) * mag,
                             drop + static_cast<long long>(r) * mag,
                             static_cast<long long>(e - c) * mag, mag});
      c = e;
    }
  shape.width = static_cast<long long>(sym.size) * mag;
  shape.height = drop + shape.width;
  shape.anchorV = shape.height;
  return shape;
}

// PDF417 rows `rowHeight` dots high, `moduleWidth` dots a module, one rectangle per
// run of dark modules in a row.
BarcodeShape pdf417Shape(const Pdf417Symbol& sym, long long moduleWidth, long long rowHeight) {
  BarcodeShape shape;
  for (int r = 0; r < sym.rows; ++r)
    for (int c = 0; c < sym.width;) {
      if (!sym.dark(r, c)) {
        ++c;
        continue;
      }
      int e = c;
      while (e < sym.width && sym.dark(r, e)) ++e;
      shape.rects.push_back({c * moduleWidth, r * rowHeight, (e - c) * moduleWidth, rowHeight});
      c = e;
    }
  shape.width = sym.width * moduleWidth;
  shape.height = sym.rows * rowHeight;
  shape.anchorV = shape.height;
  return shape;
}

BarcodeShape qrCode(const BarcodeCommand& cmd, std::string_view data, const BarDefaults& bd) {
  const int mag = intParam(cmd, 2, 2, 1, 100);
  char level = 'M';
  std::string_view payload = data;
  std::vector<QrSegment> segments;
  const std::size_t comma = data.find(',');
  if (comma != std::string_view::npos && comma <= 4) {
    const char l =
        comma > 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(data[0]))) : 'M';
    level = (l == 'H' || l == 'Q' || l == 'L') ? l : 'M';
    const bool manual = comma > 1 && std::toupper(static_cast<unsigned char>(data[1])) == 'M';
    payload = data.substr(comma + 1);
    if (manual && !payload.empty()) {
      const char m = static_cast<char>(std::toupper(static_cast<unsigned char>(payload[0])));
      payload.remove_prefix(1);
      if (m == 'B' && payload.size() >= 4) payload.remove_prefix(4);
      const auto mode = m == 'N'   ? QrSegment::Mode::Numeric
                        : m == 'A' ? QrSegment::Mode::Alphanumeric
                                   : QrSegment::Mode::Byte;
      segments.push_back({mode, std::string(payload)});
    }
  }
  if (payload.empty() || payload.size() > 7089) return {};
  QrSymbol sym = segments.empty() ? QrSymbol{} : encodeQr(segments, level);
  if (sym.size == 0)  // automatic input, or characters the named mode cannot carry
    sym = encodeQr(qrAutoSegments(payload), level);
  if (sym.size == 0) return {};
  // The symbol sits the ^BY bar height below the field origin, as the printer places it.
  return moduleMatrixShape(sym, mag, std::max(0, bd.height));
}

int dataMatrixSize(int rows, int cols) {
  static const int sizes[][3] = {
      {10, 10, 1},  {12, 12, 2},  {14, 14, 3},    {16, 16, 4},    {18, 18, 5},    {20, 20, 6},
      {22, 22, 7},  {24, 24, 8},  {26, 26, 9},    {32, 32, 10},   {36, 36, 11},   {40, 40, 12},
      {44, 44, 13}, {48, 48, 14}, {52, 52, 15},   {64, 64, 16},   {72, 72, 17},   {80, 80, 18},
      {88, 88, 19}, {96, 96, 20}, {104, 104, 21}, {120, 120, 22}, {132, 132, 23}, {144, 144, 24},
      {8, 18, 25},  {8, 32, 26},  {12, 26, 27},   {12, 36, 28},   {16, 36, 29},   {16, 48, 30},
  };
  for (const auto& s : sizes)
    if (s[0] == rows && s[1] == cols) return s[2];
  return 0;
}

// ^BX data may carry escapes after the control character (default '~'): "~1" for
// FNC1 and "~dNNN" for a byte by value. FNC1 first marks GS1 data; further FNC1s
// in GS1 data only end variable-length fields and read back as nothing, while in
// plain data they stand for the group separator.
std::string dataMatrixEscapes(std::string_view data, char escape, bool& gs1) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == escape && i + 1 < data.size()) {
      const char n = data[i + 1];
      if (n == '1') {
        if (i == 0)
          gs1 = true;
        else if (!gs1)
          out += '\x1d';
        ++i;
        continue;
      }
      if ((n == 'd' || n == 'D') && i + 4 < data.size()) {
        const std::string num(data.substr(i + 2, 3));
        if (num.find_first_not_of("0123456789") == std::string::npos) {
          out += static_cast<char>(std::stoi(num) & 0xFF);
          i += 4;
          continue;
        }
      }
      if (n == escape) {
        out += escape;
        ++i;
        continue;
      }
    }
    out += data[i];
  }
  return out;
}

}  // namespace

BarcodeShape buildBarcode(const BarcodeCommand& cmd, std::string_view data, const BarDefaults& bd,
                          TextRenderer& text) {
  const int mw = std::clamp(bd.moduleWidth, 1, 100);
  if (data.empty()) return {};
  const std::string& n = cmd.name;

  if (n == "BC") {
    const int height = intParam(cmd, 1, bd.height, 1, 32000);
    const bool caption = yesParam(cmd, 2, true);
    const bool above = yesParam(cmd, 3, false);
    const char mode = letterParam(cmd, 5, 'N');
    const Code128Result code = encodeCode128(data, mode);
    if (code.modules.empty()) return {};
    return linearShape(scaleModules(code.modules, mw), height, caption, above, code.text, mw, text);
  }
  if (n == "B3") {
    const bool check = yesParam(cmd, 1, false);
    const int height = intParam(cmd, 2, bd.height, 1, 32000);
    const bool caption = yesParam(cmd, 3, true);
    const bool above = yesParam(cmd, 4, false);
    Symbol sym = encodeWithZint(BARCODE_CODE39, data, 0, check ? 1 : 0);
    if (!sym) return {};
    std::string shown = "*" + std::string(data) + "*";
    return linearShape(twoWidth(*sym, mw, bd.ratio), height, caption, above, shown, mw, text);
  }
  if (n == "B2") {
    const int height = intParam(cmd, 1, bd.height, 1, 32000);
    const bool caption = yesParam(cmd, 2, true);
    const bool above = yesParam(cmd, 3, false);
    std::string digits = digitsOnly(data);
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    Symbol sym = encodeWithZint(BARCODE_C25INTER, digits);
    if (!sym) return {};
    return linearShape(twoWidth(*sym, mw, bd.ratio), height, caption, above, digits, mw, text);
  }
  if (n == "BE" || n == "BU") {
    const int height = intParam(cmd, 1, bd.height, 1, 32000);
    const bool caption = yesParam(cmd, 2, true);
    const bool above = yesParam(cmd, 3, false);
    std::string digits = digitsOnly(data);
    const std::size_t want = n == "BE" ? 12 : 11;
    if (digits.size() > want) digits.resize(want);
    while (digits.size() < want) digits.insert(digits.begin(), '0');
    Symbol sym = encodeWithZint(n == "BE" ? BARCODE_EANX : BARCODE_UPCA, digits);
    if (!sym) return {};
    std::string shown(reinterpret_cast<const char*>(sym->text));
    shown.erase(
        std::remove_if(shown.begin(), shown.end(), [](char c) { return c < '0' || c > '9'; }),
        shown.end());
    return linearShape(scaleModules(runsOf(*sym), mw), height, caption, above, shown, mw, text);
  }
  if (n == "B7") {
    const int rowHeight = intParam(cmd, 1, 0, 0, 32000);
    const int security = intParam(cmd, 2, 0, 0, 8);
    const int columns = intParam(cmd, 3, 0, 0, 30);
    const int rows = intParam(cmd, 4, 0, 0, 90);
    const bool truncated = yesParam(cmd, 5, false);
    // Security level 0 leaves the level to the data size.
    const Pdf417Symbol sym =
        encodePdf417(data, security > 0 ? security : -1, columns, rows >= 3 ? rows : 0, truncated);
    if (sym.rows == 0) return {};
    const long long rh = rowHeight > 0 ? rowHeight : std::max(1, bd.height / sym.rows);
    return pdf417Shape(sym, mw, rh);
  }
  if (n == "BQ") return qrCode(cmd, data, bd);
  if (n == "BX") {
    const int cell = intParam(cmd, 1, std::max(1, mw), 1, 100);
    const int cols = intParam(cmd, 3, 0, 0, 144);
    const int rows = intParam(cmd, 4, 0, 0, 144);
    const std::string esc = param(cmd, 6);
    bool gs1 = false;
    const std::string payload = dataMatrixEscapes(data, esc.empty() ? '~' : esc[0], gs1);
    const int size = dataMatrixSize(rows, cols);
    // ECC 200 encodation by the symbology's own look-ahead rules for switching
    // between ASCII, C40, Text, X12, EDIFACT and Base 256, as printers encode it,
    // not a search for the shortest codeword stream.
    Symbol sym = encodeWithZint(BARCODE_DATAMATRIX, payload, -1, size, size ? 0 : DM_SQUARE,
                                DATA_MODE | FAST_MODE);
    if (!sym)  // the data does not fit the size asked for: let the symbol grow
      sym = encodeWithZint(BARCODE_DATAMATRIX, payload, -1, 0, DM_SQUARE, DATA_MODE | FAST_MODE);
    if (!sym) return {};
    return matrixShape(*sym, cell, cell);
  }
  if (n == "BO") {
    const int mag = intParam(cmd, 1, 2, 1, 100);
    const int size = intParam(cmd, 3, 0, 0, 300);
    if (size == 300) {  // an Aztec rune
      Symbol sym = encodeWithZint(BARCODE_AZRUNE, data);
      if (!sym) return {};
      return matrixShape(*sym, mag, mag);
    }
    // 1–99: error correction per cent; 101–104: compact symbol of 1–4 layers;
    // 201–232: full-range symbol of 1–32 layers; otherwise 23 per cent. Data
    // too long for the size asked for takes the smallest symbol that holds it.
    AztecSymbol sym;
    if (size >= 101 && size <= 104)
      sym = encodeAztec(data, 23, size - 100, true);
    else if (size >= 201 && size <= 232)
      sym = encodeAztec(data, 23, size - 200, false);
    if (sym.size == 0) sym = encodeAztec(data, size >= 1 && size <= 99 ? size : 23);
    if (sym.size == 0) return {};
    return moduleMatrixShape(sym, mag, 0);
  }
  if (n == "BD") {
    const int mode = intParam(cmd, 0, 2, 2, 6);
    std::string payload(data);
    std::string primary;
    if ((mode == 2 || mode == 3) && payload.size() >= 15) {
      // The high priority message comes as class of service, country and
      // postal code; the symbol wants postal code, country, class.
      const std::string service = payload.substr(0, 3);
      const std::string country = payload.substr(3, 3);
      std::size_t postLen = mode == 2 ? 9 : 6;
      std::string post = payload.substr(6, std::min(postLen, payload.size() - 6));
      if (mode == 2) {
        while (!post.empty() && (post.back() < '0' || post.back() > '9')) post.pop_back();
      }
      primary = post + country + service;
      payload = payload.substr(std::min(payload.size(), 6 + postLen));
    }
    Symbol sym = encodeWithZint(BARCODE_MAXICODE, payload.empty() ? std::string_view(" ") : payload,
                                mode, 0, 0, DATA_MODE, primary.empty() ? nullptr : primary.c_str());
    if (!sym) sym = encodeWithZint(BARCODE_MAXICODE, data, 4);
    if (!sym) return {};
    return maxiCode(*sym);
  }
  return {};
}

}  // namespace tessaro
