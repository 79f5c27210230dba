// The PDF417 encoder: the sample labels' symbols against their reference
// renderings module for module, sizes and levels, and scan-back through ZXingReader.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "LabelRenderer.h"
#include "Pdf417.h"
#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The modules of the first PDF417 symbol in an image, one string of '0' and '1'
// a row: found by its start pattern drawn `mw` dots a module, rows `rowHeight`
// dots high, read up to the stop pattern. Empty when there is no symbol.
std::vector<std::string> symbolModules(const std::function<bool(int, int)>& dark, int width,
                                       int height, int mw, int rowHeight) {
  auto pattern = [&](std::string_view widths, bool leadingSpace) {
    std::string s = leadingSpace ? std::string(mw, '0') : std::string();
    bool bar = true;
    for (char w : widths) {
      s += std::string((w - '0') * mw, bar ? '1' : '0');
      bar = !bar;
    }
    return s;
  };
  const std::string start = pattern("81111113", true);
  const std::string stop = pattern("711311121", false);
  std::vector<std::string> rows;
  int x0 = -1;
  for (int y = 0; y < height; ++y) {
    std::string line;
    for (int x = 0; x < width; ++x) line += dark(x, y) ? '1' : '0';
    const auto at = line.find(start);
    if (x0 < 0) {
      if (at == std::string::npos) continue;
      x0 = static_cast<int>(at) + mw;
      y += rowHeight / 2;  // sample the middle of each row
      for (int x = 0; x < width; ++x) line[x] = dark(x, y) ? '1' : '0';
    } else if (at == std::string::npos || static_cast<int>(at) + mw != x0) {
      break;
    }
    const auto end = line.find(stop, x0);
    if (end == std::string::npos) break;
    std::string modules;
    for (int x = x0 + mw / 2; x < static_cast<int>(end + stop.size()); x += mw) modules += line[x];
    rows.push_back(modules);
    y += rowHeight - 1;
  }
  return rows;
}

TEST(Pdf417Encoder, SampleLabelsMatchTheirReferencesModuleForModule) {
  // Each reference's symbol read back gives the printer's codewords: its text
  // sub-modes, byte and numeric runs, byte shifts, padding, check codewords and
  // row indicators. Labels with ^POI are turned about the whole canvas.
  const struct {
    const char* path;
    bool turned;
    int rowHeight;
    int rows;
    int columns;
  } cases[] = {
      {"carrier/fedex", true, 10, 16, 14},        {"carrier/fedex_ground", true, 10, 16, 14},
      {"synthetic/tnt_express", false, 8, 8, 15}, {"synthetic/seur", false, 6, 9, 10},
      {"synthetic/dpdde", false, 6, 10, 10},      {"synthetic/canadapost", false, 6, 9, 10},
      {"synthetic/dbschenker", false, 7, 7, 12},
  };
  for (const auto& c : cases) {
    const auto base = samplesDir() / c.path;
    const auto reference = readPng(base.string() + ".png");
    ASSERT_TRUE(reference) << c.path;
    RenderOptions options;
    options.forcedWidth = reference->width;
    options.forcedHeight = reference->height;
    const auto label = renderLabel(readFile(base.string() + ".zpl"), options);
    ASSERT_TRUE(label) << c.path;
    const int w = reference->width, h = reference->height;
    auto turn = [&](int& x, int& y) {
      if (c.turned) x = w - 1 - x, y = h - 1 - y;
    };
    const auto expected = symbolModules(
        [&](int x, int y) {
          turn(x, y);
          return reference->pixels[static_cast<std::size_t>(y) * w + x] < 128;
        },
        w, h, 2, c.rowHeight);
    const auto ours = symbolModules(
        [&](int x, int y) {
          turn(x, y);
          return label->at(x, y) >= 128;
        },
        label->width(), label->height(), 2, c.rowHeight);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.rows)) << c.path;
    ASSERT_EQ(expected[0].size(), static_cast<std::size_t>(17 * (c.columns + 4) + 1)) << c.path;
    EXPECT_EQ(ours, expected) << c.path;
  }
}

TEST(Pdf417Encoder, SizesLevelsAndTruncation) {
  const std::string text = "Corvane Stress Tester 0123456789 label data";
  const struct {
    const char* name;
    std::string data;
    int level, columns, rows;
    bool truncated;
    int wantLevel, wantColumns, wantRows;
  } cases[] = {
      {"columns and rows as asked", text, 2, 6, 12, false, 2, 6, 12},
      {"rows follow the columns", text, 3, 4, 0, false, 3, 4, 11},  // 26 + 16 codewords
      {"columns follow the rows", text, 3, 0, 5, false, 3, 9, 5},
      {"too small a size grows", text, 5, 2, 3, false, 5, 2, 45},
      {"level by data size: 40 data codewords or fewer", "A", -1, 3, 0, false, 2, 3, 4},
      {"level by data size: up to 160", std::string(150, 'x'), -1, 10, 0, false, 3, 10, 10},
      {"level by data size: up to 320", std::string(600, 'x'), -1, 30, 0, false, 4, 30, 12},
      {"truncated", text, 1, 3, 0, true, 1, 3, 10},
      {"both free: rows to columns as one to two", std::string(300, '7'), 4, 0, 0, false, 4, 16, 9},
  };
  for (const auto& c : cases) {
    const Pdf417Symbol sym = encodePdf417(c.data, c.level, c.columns, c.rows, c.truncated);
    EXPECT_EQ(sym.securityLevel, c.wantLevel) << c.name;
    EXPECT_EQ(sym.columns, c.wantColumns) << c.name;
    EXPECT_EQ(sym.rows, c.wantRows) << c.name;
    EXPECT_EQ(sym.width, c.truncated ? 17 * (c.wantColumns + 2) + 1 : 17 * (c.wantColumns + 4) + 1)
        << c.name;
    ASSERT_EQ(sym.modules.size(), static_cast<std::size_t>(sym.width) * sym.rows) << c.name;
    // Every row opens with the start pattern; a truncated row ends in one bar.
    for (int r = 0; r < sym.rows; ++r) {
      std::string start;
      for (int m = 0; m < 17; ++m) start += sym.dark(r, m) ? '1' : '0';
      EXPECT_EQ(start, "11111111010101000") << c.name << " row " << r;
      EXPECT_TRUE(sym.dark(r, sym.width - 1)) << c.name << " row " << r;
    }
  }
  // More than a symbol holds, at the level asked for or at all.
  EXPECT_GT(encodePdf417(std::string(1000, '\x80'), 5).rows, 0);  // 836 + 64 codewords
  EXPECT_EQ(encodePdf417(std::string(1000, '\x80'), 6).rows, 0);  // 836 + 128
  EXPECT_EQ(encodePdf417(std::string(2000, '\x80')).rows, 0);

  // The label draws the size asked for: 2 dots a module, rows 5 dots high.
  const auto label = renderLabel("^XA^FO20,20^BY2^B7N,5,3,4,20,Y^FDCorvane^FS^XZ");
  ASSERT_TRUE(label);
  const Box box = inkBox(*label);
  EXPECT_EQ(box.width(), 2 * (17 * 6 + 1));
  EXPECT_EQ(box.height(), 5 * 20);
}

TEST(Pdf417Encoder, LabelSymbolsScanBack) {
  if (!haveProgram("ZXingReader"))
    GTEST_SKIP() << "ZXingReader (zxing-cpp-tools) is not installed; PDF417 scan-back not checked";
  std::string low, high;
  for (int i = 0; i < 32; ++i) low += static_cast<char>(i);
  for (int i = 128; i < 256; ++i) high += static_cast<char>(i);
  const struct {
    const char* name;
    std::string data;
    const char* params;
  } cases[] = {
      {"upper, lower and mixed text", "Corvane Stress Tester, run #42: OK.", "N,4,2,4"},
      {"punctuation runs and shifts", "[)>{id:42};\"x\"|(a+b)?'q'~@ x!y a`b\\c", "N,4,2,4"},
      {"digit runs of every length",
       "1 12 123 1234 12345 1234567 123456789012345678901234567890"
       "1234567890123456789 end 0",
       "N,4,3,6"},
      {"only digits", std::string(100, '9'), "N,4,3"},
      {"control bytes", low, "N,4,3,5"},
      {"high bytes", high, "N,4,4,8"},
      {"text around single bytes",
       "ab\x1d"
       "cd\x1e"
       "EF\x04"
       "12\x1c",
       "N,4,2"},
      {"a carrier record",
       "[)>\x1e"
       "01\x1d"
       "0211111\x1d"
       "840\x1d"
       "FDEG\x1d"
       "200044387\x1d"
       "1/1\x1dN\x1d"
       "5000 S 160th St\x1dWA\x1d"
       "12Z13602284998\x1d"
       "9K23414445\x1d\x1e\x04",
       "N,6,5,10"},
      {"tab, line feed and carriage return", "Line one\r\nLine\ttwo\n", ",4,1,3"},
      {"truncated, turned", "Truncated 0042", "I,6,2,4,,Y"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string hex;
    for (unsigned char b : c.data) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "_%02X", b);
      hex += buf;
    }
    const auto label =
        renderLabel("^XA^FO40,40^BY2^B7" + std::string(c.params) + "^FH^FD" + hex + "^FS^XZ");
    ASSERT_TRUE(label) << c.name;
    EXPECT_EQ(readSymbol(*label, "PDF417", 20, dir.path()), c.data) << c.name;
  }
}

}  // namespace
}  // namespace tessaro::test
