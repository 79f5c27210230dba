// The Aztec encoder: its latch and shift decisions, zint as an independent oracle
// for error correction and placement, and scan-back through ZXingReader.

#include <gtest/gtest.h>
#include <zint.h>

#include <fstream>
#include <memory>

#include "AztecCode.h"
#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

// Message bits written as space-separated values, each "value/width".
std::vector<bool> bitsOf(const std::vector<std::pair<int, int>>& words) {
  std::vector<bool> bits;
  for (const auto& [value, width] : words)
    for (int b = width - 1; b >= 0; --b) bits.push_back(((value >> b) & 1) != 0);
  return bits;
}

TEST(AztecEncoder, LatchesAndShiftsAsThePrinterDoes) {
  // Values: Upper/Lower/Mixed/Punct five bits, Digit four bits.
  const struct {
    const char* name;
    std::string data;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {"upper text stays in Upper", "AB C", {{2, 5}, {3, 5}, {1, 5}, {4, 5}}},
      {"a single digit latches to Digit", "A0", {{2, 5}, {30, 5}, {2, 4}}},
      {"two capitals after digits are shifted one by one",
       "70GR\x1d",
       {{30, 5}, {9, 4}, {2, 4}, {15, 4}, {8, 5}, {15, 4}, {19, 5}, {14, 4}, {29, 5}, {17, 5}}},
      {"three capitals after digits latch",
       "7GRN",
       {{30, 5}, {9, 4}, {14, 4}, {8, 5}, {19, 5}, {15, 5}}},
      {"a lone capital in lower text is shifted",
       "aRe",
       {{28, 5}, {2, 5}, {28, 5}, {19, 5}, {6, 5}}},
      {"lower to Upper latches through Digit",
       "abCDE",
       {{28, 5}, {2, 5}, {3, 5}, {30, 5}, {14, 4}, {4, 5}, {5, 5}, {6, 5}}},
      {"a run of three punctuation marks latches through Mixed",
       "[)>\x1e",
       {{29, 5}, {30, 5}, {27, 5}, {14, 5}, {25, 5}, {31, 5}, {29, 5}, {18, 5}}},
      {"a lone punctuation mark is shifted", "1/2", {{30, 5}, {3, 4}, {0, 4}, {20, 5}, {4, 4}}},
      {"Mixed has no digits: back through Upper",
       "\x1d"
       "5",
       {{29, 5}, {17, 5}, {29, 5}, {30, 5}, {7, 4}}},
      {"a full stop in lower text takes Punct's shift",
       "a.b",
       {{28, 5}, {2, 5}, {0, 5}, {19, 5}, {3, 5}}},
      {"full stop and space as one Punct value", "A. B", {{2, 5}, {0, 5}, {3, 5}, {3, 5}}},
      {"bytes outside every mode in a binary shift",
       std::string("A\xE9\x00"
                   "B",
                   4),
       {{2, 5}, {31, 5}, {2, 5}, {0xE9, 8}, {0, 8}, {3, 5}}},
      {"binary shift from Digit goes through Upper",
       "1\xFF",
       {{30, 5}, {3, 4}, {14, 4}, {31, 5}, {1, 5}, {0xFF, 8}}},
  };
  for (const auto& c : cases) EXPECT_EQ(aztecMessageBits(c.data), bitsOf(c.expected)) << c.name;

  // Binary runs past 31 bytes carry an eleven-bit length.
  const std::vector<bool> long40 = aztecMessageBits(std::string(40, '\x80'));
  ASSERT_EQ(long40.size(), 5u + 5 + 11 + 40 * 8);
  EXPECT_EQ(std::vector<bool>(long40.begin(), long40.begin() + 21),
            bitsOf({{31, 5}, {0, 5}, {9, 11}}));
}

TEST(AztecEncoder, MatchesZintModuleForModuleOnLowercaseText) {
  // Lowercase words are one latch and then letters for both encoders, so any
  // difference is in stuffing, error correction, the mode message or placement.
  int compared = 0;
  for (int layers = 1; layers <= 36; ++layers) {
    const bool compact = layers <= 4;
    const int l = compact ? layers : layers - 4;
    const int capacityBits = ((compact ? 88 : 112) + 16 * l) * l;
    for (int len : {1, capacityBits / 20, capacityBits / 8}) {
      std::string data;
      for (int i = 0; i < len; ++i) data += static_cast<char>('a' + (i * 7 + len) % 26);
      const AztecSymbol ours = encodeAztec(data, 23, l, compact);
      std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> z(ZBarcode_Create(),
                                                                 &ZBarcode_Delete);
      z->symbology = BARCODE_AZTEC;
      z->option_2 = layers;
      const int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<int>(data.size()));
      if (rc >= ZINT_ERROR || ours.size == 0) continue;  // beyond the symbol's data capacity
      ASSERT_EQ(ours.size, z->width) << "layers " << layers << " len " << len;
      int differing = 0;
      for (int r = 0; r < ours.size; ++r)
        for (int c = 0; c < ours.size; ++c)
          differing += ours.dark(r, c) != (((z->encoded_data[r][c >> 3] >> (c & 7)) & 1) != 0);
      EXPECT_EQ(differing, 0) << "layers " << layers << " len " << len;
      ++compared;
    }
  }
  EXPECT_GT(compared, 60);
}

TEST(AztecEncoder, SizesAndTheSmallestSymbolThatHolds) {
  const struct {
    int layers;
    bool compact;
    int size;
  } sizes[] = {{1, true, 15},  {4, true, 27},   {1, false, 19},
               {4, false, 31}, {19, false, 95}, {32, false, 151}};
  for (const auto& s : sizes) {
    const AztecSymbol sym = encodeAztec("A", 23, s.layers, s.compact);
    EXPECT_EQ(sym.size, s.size) << s.layers << (s.compact ? " compact" : " full");
    EXPECT_EQ(sym.modules.size(), static_cast<std::size_t>(s.size) * s.size);
  }
  const AztecSymbol small = encodeAztec("Corvane");
  EXPECT_TRUE(small.compact);
  EXPECT_EQ(small.size, 15);
  // The finder: dark centre and rings at even distances, light between.
  for (int d = 0; d <= 4; ++d) EXPECT_EQ(small.dark(7, 7 + d), d % 2 == 0) << "distance " << d;
  // More error correction asks for a bigger symbol.
  EXPECT_GT(encodeAztec(std::string(60, 'x'), 80).size, encodeAztec(std::string(60, 'x'), 10).size);
  // Too much for the layers asked for, or for any symbol.
  EXPECT_EQ(encodeAztec(std::string(100, 'A'), 23, 1, true).size, 0);
  EXPECT_EQ(encodeAztec(std::string(4000, '\x80')).size, 0);
}

// The symbol as a greyscale PGM, four pixels a module, with a quiet zone.
void writePgm(const AztecSymbol& sym, const std::filesystem::path& path) {
  const int scale = 4;
  const int quiet = 4;
  const int side = (sym.size + 2 * quiet) * scale;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << side << ' ' << side << "\n255\n";
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int r = y / scale - quiet;
      const int c = x / scale - quiet;
      const bool dark = r >= 0 && c >= 0 && r < sym.size && c < sym.size && sym.dark(r, c);
      out.put(static_cast<char>(dark ? 0 : 255));
    }
}

TEST(AztecEncoder, SymbolsScanBack) {
  if (!haveProgram("ZXingReader"))
    GTEST_SKIP() << "ZXingReader (zxing-cpp-tools) is not installed; Aztec scan-back not checked";
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "Corvane 0042 req-"[i % 17];
  const struct {
    const char* name;
    std::string data;
    int layers;
    bool compact;
  } cases[] = {
      {"upper text", "CORVANE CARRIER", 0, false},
      {"digits", "00123456789012345678", 0, false},
      {"mixed case", "Corvane Stress Tester", 0, false},
      {"punctuation", "[)>{id:42},\"x\";(a+b)=c? #1 $2 %3 &'*-./<>[]", 0, false},
      {"control bytes",
       "[)>\x1e"
       "01\x1d"
       "02\x1dN\x1dLimhamn\x1f\x1f\x04",
       0, false},
      {"binary bytes", binary, 0, false},
      {"CR LF and full stops", "Line. One\r\nLine, two: end.", 0, false},
      {"compact, one layer", "AZ", 1, true},
      {"compact, four layers", "Compact symbol of four layers 0123", 4, true},
      {"full range, one layer", "Full 1", 1, false},
      {"many layers", many, 0, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const AztecSymbol sym = encodeAztec(c.data, 23, c.layers, c.compact);
    ASSERT_GT(sym.size, 0) << c.name;
    const auto path = dir.path() / "aztec.pgm";
    writePgm(sym, path);
    const std::string out =
        runCommand("ZXingReader -format Aztec -bytes '" + path.string() + "' 2>/dev/null")
            .value_or("");
    EXPECT_EQ(out, c.data) << c.name << " (" << sym.layers << " layers"
                           << (sym.compact ? ", compact" : "") << ")";
  }
  // The many-layer payload needs a full-range symbol of many layers.
  EXPECT_GE(encodeAztec(many).layers, 15);
}

TEST(AztecEncoder, LabelFieldScansBack) {
  if (!haveProgram("ZXingReader"))
    GTEST_SKIP() << "ZXingReader (zxing-cpp-tools) is not installed; Aztec scan-back not checked";
  TempDir dir;
  const struct {
    const char* name;
    const char* zpl;
    const char* expected;
  } cases[] = {
      {"default size", "^XA^FO40,40^BON,4^FDCorvane 42^FS^XZ", "Corvane 42"},
      {"full range of five layers, turned", "^XA^FO40,40^BOR,4,N,205^FDLayers5^FS^XZ", "Layers5"},
      {"compact of two layers", "^XA^FO40,40^BON,4,N,102^FDAB12^FS^XZ", "AB12"},
      {"hex escapes, inverted", "^XA^FO40,40^BOI,4^FH^FD[)>_1E01_1D02^FS^XZ",
       "[)>\x1e"
       "01\x1d"
       "02"},
  };
  for (const auto& c : cases) {
    const auto label = renderLabel(c.zpl);
    ASSERT_TRUE(label) << c.name;
    EXPECT_EQ(readSymbol(*label, "Aztec", 24, dir.path()), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tessaro::test
