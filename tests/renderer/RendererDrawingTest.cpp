// What lands where on the canvas, checked by probing dots.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "Codepage.h"
#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

Canvas mustRender(const std::string& zpl, const RenderOptions& options = {}) {
  auto label = renderLabel(zpl, options);
  EXPECT_TRUE(label) << zpl;
  return label ? std::move(*label) : Canvas(1, 1);
}

TEST(CanvasSize, ComesFromPrintWidthAndLabelLength) {
  const struct {
    const char* zpl;
    int width, height;
  } cases[] = {
      {"^XA^FO0,0^GB5,5,5^FS^XZ", 812, 1218},
      {"^XA^PW400^LL300^FO0,0^GB5,5,5^FS^XZ", 400, 300},
      {"^XA^LL1520^FO0,0^GB5,5,5^FS^XZ", 812, 1520},
      // Settings made in an earlier format hold for the label.
      {"^XA^PW600^XZ^XA^FO0,0^GB5,5,5^FS^XZ", 600, 1218},
      // Absurd sizes are clamped instead of allocating gigabytes.
      {"^XA^PW999999^LL999999999^FO0,0^GB5,5,5^FS^XZ", kMaxCanvasSide, kMaxCanvasSide},
  };
  for (const auto& c : cases) {
    const Canvas canvas = mustRender(c.zpl);
    EXPECT_EQ(canvas.width(), c.width) << c.zpl;
    EXPECT_EQ(canvas.height(), c.height) << c.zpl;
  }
  RenderOptions forced;
  forced.forcedWidth = 813;
  forced.forcedHeight = 1626;
  const Canvas canvas = mustRender("^XA^PW400^FO0,0^GB5,5,5^FS^XZ", forced);
  EXPECT_EQ(canvas.width(), 813);
  EXPECT_EQ(canvas.height(), 1626);
}

std::string z64(const std::vector<unsigned char>& bytes) {
  uLongf size = compressBound(bytes.size());
  std::vector<unsigned char> packed(size);
  compress2(packed.data(), &size, bytes.data(), bytes.size(), 9);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (uLongf i = 0; i < size; i += 3) {
    const unsigned v = packed[i] << 16 | (i + 1 < size ? packed[i + 1] << 8 : 0) |
                       (i + 2 < size ? packed[i + 2] : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += i + 1 < size ? alphabet[v >> 6 & 63] : '=';
    out += i + 2 < size ? alphabet[v & 63] : '=';
  }
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X",
                static_cast<unsigned>(
                    crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size()) & 0xFFFF));
  return ":Z64:" + out + ":" + crc;
}

struct Probe {
  int x0, y0, x1, y1;
  bool ink;  // true: some ink expected in the rectangle; false: none
};

struct DrawingCase {
  const char* name;
  std::string zpl;
  std::vector<Probe> probes;
};

TEST(Drawing, ProbesLandWhereTheCommandsSay) {
  const std::vector<DrawingCase> cases = {
      {"box border",
       "^XA^FO100,100^GB200,100,10^FS^XZ",
       {{100, 100, 110, 200, true},
        {290, 150, 300, 160, true},
        {115, 115, 285, 185, false},
        {0, 0, 100, 100, false}}},
      {"filled box when the border is thicker than half the box",
       "^XA^FO100,100^GB200,100,60^FS^XZ",
       {{150, 140, 250, 160, true}, {301, 100, 400, 200, false}}},
      {"white box erases",
       "^XA^FO0,0^GB200,200,200^FS^FO50,50^GB100,100,100,W^FS^XZ",
       {{60, 60, 140, 140, false}, {0, 0, 40, 40, true}}},
      {"^FO puts the top of text at y",
       "^XA^FO100,100^A0N,60,60^FDHHH^FS^XZ",
       {{100, 100, 200, 160, true}, {0, 0, 812, 99, false}}},
      {"^FT puts the baseline of text at y",
       "^XA^FT100,100^A0N,60,60^FDHHH^FS^XZ",
       {{100, 60, 200, 100, true}, {0, 102, 812, 1218, false}}},
      {"^FR inverts what lies under the field",
       "^XA^FO0,0^GB100,100,100^FS^FO50,0^FR^GB100,100,100^FS^XZ",
       {{10, 10, 40, 90, true}, {55, 10, 95, 90, false}, {105, 10, 145, 90, true}}},
      {"^LR Y inverts every field",
       "^XA^LRY^FO0,0^GB100,100,100^FS^FO50,0^GB100,100,100^FS^XZ",
       {{10, 10, 40, 90, true}, {55, 10, 95, 90, false}}},
      {"^PO I turns the whole canvas",
       "^XA^POI^FO0,0^GB20,20,20^FS^XZ",
       {{792, 1198, 812, 1218, true}, {0, 0, 40, 40, false}}},
      // Thirteen bytes of data swallow "^FS^FO400,400" as one row of dots; the
      // text field after the graphic starts again at the origin.
      {"binary ^GF ends its field after its byte count",
       "^XA^FO300,300^GFB,13,13,13,^FS^FO400,400^A0N,40,40^FDHH^FS^XZ",
       {{300, 300, 404, 301, true},
        {300, 302, 404, 340, false},
        {0, 0, 60, 40, true},
        {400, 400, 500, 440, false}}},
      {"^LH shifts every origin",
       "^XA^LH100,200^FO0,0^GB20,20,20^FS^XZ",
       {{100, 200, 120, 220, true}, {0, 0, 99, 199, false}}},
      {"^GF hex with repeat counts, ',' '!' and ':'",
       // Rows of two bytes: "HF00" = FF00, "!" = FFFF, ":" repeats it, "," pads with zeros.
       "^XA^FO10,10^GFA,8,8,2,HF00!:F,^FS^XZ",
       {{10, 10, 18, 11, true},
        {18, 10, 26, 11, false},
        {10, 11, 26, 13, true},
        {14, 13, 26, 14, false},
        {10, 13, 14, 14, true}}},
      {"^GF Z64",
       "^XA^FO10,10^GFA,4,4,2," + z64({0xFF, 0x00, 0x00, 0xFF}) + "^FS^XZ",
       {{10, 10, 18, 11, true},
        {18, 10, 26, 11, false},
        {10, 11, 18, 12, false},
        {18, 11, 26, 12, true}}},
      {"^GF B binary bytes",
       std::string("^XA^FO10,10^GFB,2,2,1,") + "\xF0\x0F" + "^FS^XZ",
       {{10, 10, 14, 11, true}, {14, 10, 18, 11, false}, {14, 11, 18, 12, true}}},
      {"~DG stores and ^XG recalls, magnified",
       "~DGR:BLOCK.GRF,2,1,FF80\n^XA^FO20,20^XGR:BLOCK.GRF,2,3^FS^XZ",
       {{20, 20, 36, 23, true}, {20, 23, 22, 26, true}, {22, 23, 36, 26, false}}},
      {"the first format that draws is the label",
       "^XA^PW300^XZ^XA^FO0,0^GB10,10,10^FS^XZ^XA^FO200,0^GB10,10,10^FS^XZ",
       {{0, 0, 10, 10, true}, {200, 0, 210, 10, false}}},
      {"^FB centres lines in the block",
       "^XA^FO0,0^FB400,1,0,C^A0N,50,50^FDII^FS^XZ",
       {{180, 0, 220, 50, true}, {0, 0, 150, 60, false}}},
      {"^FB wraps words onto the next lines",
       "^XA^FO0,0^FB120,3,0,L^A0N,40,40^FDHHH HHH HHH^FS^XZ",
       {{0, 0, 60, 40, true},
        {0, 40, 60, 80, true},
        {0, 80, 60, 120, true},
        {130, 0, 812, 200, false}}},
      {"^TB wraps within its width and cuts the lines its height cannot hold",
       "^XA^FO0,0^TBN,120,80^A0N,40,40^FDHHH HHH HHH HHH^FS^XZ",
       {{0, 0, 60, 40, true},
        {0, 40, 60, 80, true},
        {0, 82, 812, 300, false},
        {130, 0, 812, 80, false}}},
      {"^FO x,y,1 right-aligns the field",
       "^XA^FO400,0,1^A0N,50,50^FDHHH^FS^XZ",
       {{300, 0, 400, 50, true}, {401, 0, 812, 60, false}}},
      {"a QR code sits the ^BY height below its origin",
       "^XA^BY2,3,40^FO100,100^BQN,2,4^FDQA,12345^FS^XZ",
       {{100, 100, 300, 139, false}, {100, 140, 128, 168, true}}},
      {"^FW after ^A in the same field turns it",
       "^XA^FO100,100^A0N,40,40^FWR^FDHHHHHH^FS^XZ",
       {{100, 100, 150, 200, true}, {160, 100, 400, 140, false}}},
      {"font 0 hyphen is a long bar below the middle of the cell",
       "^XA^FO100,100^A0N,80,50^FD-^FS^XZ",
       {{112, 136, 132, 138, true}, {100, 100, 200, 128, false}, {100, 144, 200, 200, false}}},
      // The hyphen's cell is 0.91 of the width: at 50 dots wide the next letter
      // starts 45 dots on, leaving a clear gap after the bar.
      {"font 0 hyphen leaves a wide gap before the next letter",
       "^XA^FO100,100^A0N,80,50^FD-H^FS^XZ",
       {{136, 100, 148, 200, false}, {150, 110, 156, 150, true}}},
      // A stored format prints nothing itself; recalled, its ^FN fields take the
      // label's data, keep their own ^FD when the label gives none, and stay empty
      // when neither does.
      {"^DF stores a format that ^XF recalls with the label's ^FN data",
       "^XA^DFR:SHIP.ZPL^FS^FO50,50^GB100,100,100^FS^FO300,50^A0N,50,50^FN1^FDX^FS"
       "^FO300,200^A0N,50,50^FN2^FDHHHHHH^FS^FO300,400^A0N,50,50^FN3^FS^XZ"
       "^XA^XFR:SHIP.ZPL^FS^FN1^FDHHHHHH^FS^XZ",
       {{60, 60, 140, 140, true},
        {340, 50, 400, 100, true},
        {340, 200, 400, 250, true},
        {300, 400, 812, 460, false}}},
      {"^XF of a format never stored recalls nothing",
       "^XA^XFR:NONE.ZPL^FS^FN1^FDHHH^FS^FO10,10^GB20,20,20^FS^XZ",
       {{10, 10, 30, 30, true}, {40, 0, 812, 200, false}}},
      {"prefix change with ^CC", "^XA^CC+ +FO30,30+GB20,20,20+FS+XZ", {{30, 30, 50, 50, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Canvas canvas = mustRender(c.zpl);
    for (const auto& p : c.probes) {
      const long long ink = inkIn(canvas, p.x0, p.y0, p.x1, p.y1);
      if (p.ink)
        EXPECT_GT(ink, 0) << "no ink in [" << p.x0 << "," << p.y0 << ")-[" << p.x1 << "," << p.y1
                          << ")";
      else
        EXPECT_EQ(ink, 0) << "ink in [" << p.x0 << "," << p.y0 << ")-[" << p.x1 << "," << p.y1
                          << ")";
    }
  }
}

TEST(Drawing, TextOrientationTurnsTheField) {
  const Box normal = inkBox(mustRender("^XA^FO100,100^A0N,40,40^FDHHHHHH^FS^XZ"));
  ASSERT_GT(normal.width(), normal.height());
  for (const char* o : {"R", "B"}) {
    const Box turned =
        inkBox(mustRender(std::string("^XA^FO100,100^A0") + o + ",40,40^FDHHHHHH^FS^XZ"));
    EXPECT_EQ(turned.height(), normal.width()) << o;
    EXPECT_EQ(turned.width(), normal.height()) << o;
    EXPECT_GE(turned.left, 100) << o;
    EXPECT_GE(turned.top, 100) << o;
  }
  // ^FW sets the orientation for fonts that name none.
  const Box fw = inkBox(mustRender("^XA^FWR^FO100,100^A0,40,40^FDHHHHHH^FS^XZ"));
  EXPECT_EQ(fw.height(), normal.width());
}

TEST(Drawing, BitmapFontsUseWholeCellMultiples) {
  // Font D is a 18 × 10 cell with a gap of 2: "^ADN,36,20" is twice that.
  const Box one = inkBox(mustRender("^XA^FO0,0^ADN,18,10^FDHHHHHHHHHH^FS^XZ"));
  const Box two = inkBox(mustRender("^XA^FO0,0^ADN,36,20^FDHHHHHHHHHH^FS^XZ"));
  EXPECT_NEAR(one.width(), 10 * 12 - 2, 6);
  EXPECT_NEAR(two.width(), 2 * one.width(), 8);
  EXPECT_NEAR(two.height(), 2 * one.height(), 3);
}

TEST(Drawing, FontZeroWidthsMatchPrintedLabels) {
  // Ink widths of fields from carrier labels, measured on reference renderings
  // at 8 dots/mm. The stand-in face alone is 1–3% off on these.
  const struct {
    const char* field;
    int width;
  } cases[] = {
      {"^A0N,125,60^FDETYKIETA TESTOWA", 487},
      {"^A0N,60,60^FDSTANDARD", 265},
      {"^A0N,90,70^FD35976757", 264},
      {"^A0N,80,50^FDPL-DPD-1348-WA2", 457},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Box box = inkBox(mustRender(std::string("^XA^FO20,100") + c.field + "^FS^XZ"));
    EXPECT_NEAR(box.width(), c.width, c.width * 0.012);
  }
}

TEST(Drawing, CentredBlockLineKeepsItsClosingSpace) {
  // The line is centred as "HH " would be, so its ink sits left of the middle
  // by half a space.
  const Box box = inkBox(mustRender("^XA^FO0,0^FB600,1,0,C^A0N,100,100^FDHH^FS^XZ"));
  const int middle = (box.left + box.right) / 2;
  EXPECT_LT(middle, 300 - 8);
  EXPECT_GT(middle, 300 - 25);
}

TEST(Drawing, InterpretationLineSitsBelowTheBars) {
  // ^BY3: an em of 30 dots, figures 18 dots apart and 22 tall, six dots below the bars.
  const Canvas canvas = mustRender("^XA^BY3^FO100,100^BCN,100,Y,N,N^FD123456^FS^XZ");
  EXPECT_GT(inkIn(canvas, 100, 150, 700, 199), 0);
  EXPECT_EQ(inkIn(canvas, 0, 200, 812, 205), 0);
  EXPECT_GT(inkIn(canvas, 100, 206, 700, 228), 0);
  EXPECT_EQ(inkIn(canvas, 0, 230, 812, 400), 0);
  const Box text =
      inkBox(mustRender("^XA^BY3^FO100,100^BCN,100,Y,N,N^FD123456^FS^FO0,0^GB812,206,206,W^FS^XZ"));
  EXPECT_NEAR(text.width(), 5 * 18 + 14, 6);
}

TEST(Drawing, BitmapFontBIsHeavierThanTheOthers) {
  // Same cell for both: font B is the printer's heavy capitals face, C a regular one.
  const auto inkOf = [](const char* font) {
    const Canvas c = mustRender(std::string("^XA^FO50,50^A") + font + "N,60,40^FDHEMNOW^FS^XZ");
    return inkIn(c, 0, 0, 812, 300);
  };
  EXPECT_GT(inkOf("B"), inkOf("C") * 13 / 10);
}

TEST(Text, CodePagesAndHexEscapes) {
  EXPECT_EQ(decodeText("\xA6\xA7\x82", Encoding::Cp850), U"\u00AA\u00BA\u00E9");
  EXPECT_EQ(decodeText("Operaci\xC3\xB3n \xE2\x82\xAC", Encoding::Utf8), U"Operaci\u00F3n \u20AC");
  // Broken UTF-8 falls back to single bytes instead of being dropped.
  EXPECT_EQ(decodeText("a\xC3", Encoding::Utf8), U"a\u251C");

  // ^FH turns _XX into a byte: the same text drawn either way is the same image.
  const Canvas escaped = mustRender("^XA^CI28^FO10,10^A0N,40,40^FH^FDOperaci_C3_B3n^FS^XZ");
  const Canvas plain = mustRender("^XA^CI28^FO10,10^A0N,40,40^FDOperaci\xC3\xB3n^FS^XZ");
  EXPECT_EQ(escaped.ink(), plain.ink());
  const Canvas literal = mustRender("^XA^CI28^FO10,10^A0N,40,40^FDOperaci_C3_B3n^FS^XZ");
  EXPECT_NE(literal.ink(), plain.ink());
}

}  // namespace
}  // namespace tessaro::test
