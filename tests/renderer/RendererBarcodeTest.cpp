// Barcodes must scan back to their data. The scanners are zbarimg (zbar-tools) and
// dmtxread (dmtx-utils); a test whose scanner is missing is skipped, saying so.

#include <gtest/gtest.h>

#include "PngWriter.h"
#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

struct ScanCase {
  const char* name;
  std::string zpl;
  std::string expected;  // as the scanner prints it
};

std::string scan(const std::string& tool, const Canvas& canvas, const TempDir& dir) {
  const auto path = dir.path() / "code.png";
  EXPECT_TRUE(writePng(canvas, path.string()));
  const std::string cmd = tool == "zbarimg"
                              ? "zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null"
                              : "dmtxread '" + path.string() + "' 2>/dev/null";
  std::string out = runCommand(cmd).value_or("");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Barcodes, LinearAndQrSymbolsScanBack) {
  if (!haveProgram("zbarimg"))
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed; barcode scan-back not checked";
  const std::vector<ScanCase> cases = {
      {"Code 128 subset B", "^XA^BY2^FO40,40^BCN,100,Y,N,N^FDCorvane-42^FS^XZ", "Corvane-42"},
      {"Code 128 explicit subset C", "^XA^BY2^FO40,40^BCN,100,N^FD>;12345678901234^FS^XZ",
       "12345678901234"},
      {"Code 128 subset switch in the data", "^XA^BY2^FO40,40^BCN,100,N^FD>:AB>512345678^FS^XZ",
       "AB12345678"},
      {"Code 128 automatic mode", "^XA^BY2^FO40,40^BCN,100,N,N,N,A^FD2LES25600+80000000^FS^XZ",
       "2LES25600+80000000"},
      // UCC/EAN mode: FNC1 leads (not shown), ">8" separates fields (shown as GS).
      {"Code 128 UCC/EAN mode with FNC1",
       "^XA^BY2^FO40,40^BCN,100,N,N,N,D^FD42012345>89261290^FS^XZ",
       "42012345\x1d"
       "9261290"},
      {"Code 128 turned R", "^XA^BY2^FO40,40^BCR,100,N^FDTURNED^FS^XZ", "TURNED"},
      {"Code 39", "^XA^BY2,3^FO40,40^B3N,N,100,N^FD1AAAAAAA^FS^XZ", "1AAAAAAA"},
      {"Interleaved 2 of 5", "^XA^BY3,3^FO40,40^B2N,100,N^FD1234567890^FS^XZ", "1234567890"},
      {"EAN-13 adds its check digit", "^XA^BY3^FO60,40^BEN,100,Y^FD400638133393^FS^XZ",
       "4006381333931"},
      // zbarimg reports UPC-A in its EAN-13 form, with a leading zero.
      {"UPC-A", "^XA^BY3^FO60,40^BUN,100,Y^FD03600029145^FS^XZ", "0036000291452"},
      {"QR with QA prefix", "^XA^FO40,40^BQN,2,6^FDQA,https://example.com/track/1Z999^FS^XZ",
       "https://example.com/track/1Z999"},
      {"QR in manual byte mode", "^XA^FO40,40^BQN,2,6^FDMM,B0005HELLO^FS^XZ", "HELLO"},
      {"QR in manual alphanumeric mode", "^XA^FO40,40^BQN,2,6^FDHM,ACORVANE-42 $%^FS^XZ",
       "CORVANE-42 $%"},
      {"QR in manual numeric mode", "^XA^FO40,40^BQN,2,6^FDLM,N0123456789^FS^XZ", "0123456789"},
      {"QR automatic mode with mixed runs",
       "^XA^FO40,40^BQN,2,6^FDQA,{\"id\":\"528173\",\"ref\":\"AB-865-4769\"}^FS^XZ",
       "{\"id\":\"528173\",\"ref\":\"AB-865-4769\"}"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto label = renderLabel(c.zpl);
    ASSERT_TRUE(label) << c.name;
    EXPECT_EQ(scan("zbarimg", *label, dir), c.expected) << c.name;
  }
}

TEST(Barcodes, DataMatrixScansBack) {
  if (!haveProgram("dmtxread"))
    GTEST_SKIP() << "dmtxread (dmtx-utils) is not installed; Data Matrix scan-back not checked";
  TempDir dir;
  const struct {
    const char* name;
    const char* zpl;
    const char* expected;
  } cases[] = {
      {"automatic size", "^XA^FO40,40^BXN,8,200^FDPX6719400000^FS^XZ", "PX6719400000"},
      {"fixed 18 × 18", "^XA^FO40,40^BXN,6,200,18,18^FDPX6719400000^FS^XZ", "PX6719400000"},
      {"hex escapes for a group separator", "^XA^FO40,40^BXN,8,200^FH^FDAB_1DCD^FS^XZ",
       "AB\x1D"
       "CD"},
      {"GS1 data with FNC1 escapes", "^XA^FO40,40^BXN,6,200,,,,_^FD_142012345_19261290^FS^XZ",
       "420123459261290"},
  };
  for (const auto& c : cases) {
    const auto label = renderLabel(c.zpl);
    ASSERT_TRUE(label) << c.name;
    EXPECT_EQ(scan("dmtxread", *label, dir), c.expected) << c.name;
  }
}

TEST(Barcodes, SymbolGeometryFollowsTheModuleWidth) {
  // ">;" forces subset C: start, 4 digit pairs, check and stop are 6 × 11 + 13 modules.
  const Box c2 = inkBox(*renderLabel("^XA^BY2^FO10,10^BCN,50,N^FD>;12345678^FS^XZ"));
  EXPECT_EQ(c2.width(), 79 * 2);
  EXPECT_EQ(c2.height(), 50);
  const Box c3 = inkBox(*renderLabel("^XA^BY3^FO10,10^BCN,50,N^FD>;12345678^FS^XZ"));
  EXPECT_EQ(c3.width(), 79 * 3);
  // Automatic mode picks subset C for the digits too.
  EXPECT_EQ(inkBox(*renderLabel("^XA^BY2^FO10,10^BCN,50,N,N,N,A^FD12345678^FS^XZ")).width(),
            79 * 2);
  // With ^FT the bottom of the bars sits on y.
  const Box ft = inkBox(*renderLabel("^XA^BY2^FT10,200^BCN,50,N^FD>;12345678^FS^XZ"));
  EXPECT_EQ(ft.bottom, 200);
  EXPECT_EQ(ft.top, 150);
}

TEST(Barcodes, TwoDimensionalSymbolsWithoutScannerDrawToSize) {
  const struct {
    const char* name;
    const char* zpl;
    int minSide, maxSide;
  } cases[] = {
      // MaxiCode is about 28 × 27 mm whatever the data.
      {"MaxiCode",
       "^XA^FO50,50^BD2,1,1^FD002840100450000[)>\x1E"
       "01\x1D"
       "961Z12345678^FS^XZ",
       200, 240},
      {"Aztec", "^XA^FO50,50^BON,6^FDCORVANE AZTEC 123^FS^XZ", 60, 200},
      {"PDF417", "^XA^BY2^FO50,50^B7N,4,5,4^FDCORVANE PDF417 SAMPLE DATA^FS^XZ", 20, 600},
  };
  for (const auto& c : cases) {
    const auto label = renderLabel(c.zpl);
    ASSERT_TRUE(label) << c.name;
    const Box b = inkBox(*label);
    EXPECT_GE(b.left, 50) << c.name;
    EXPECT_GE(b.width(), c.minSide) << c.name;
    EXPECT_LE(b.width(), c.maxSide) << c.name;
    EXPECT_GE(b.height(), c.minSide / 2) << c.name;
  }
}

// MaxiCode has one physical size: one inch of hexagons from the field origin,
// about 0.95 in tall, and its finder's centre is light inside a dark ring.
TEST(Barcodes, MaxiCodeKeepsItsPhysicalSizeAndLightFinderCentre) {
  for (const char* mode : {"2", "4"}) {
    const std::string zpl = std::string("^XA^FO40,60^BD") + mode +
                            "^FD002840100450000[)>\x1E"
                            "01\x1D"
                            "961Z12345678^FS^XZ";
    const auto label = renderLabel(zpl);
    ASSERT_TRUE(label) << mode;
    const Box b = inkBox(*label);
    EXPECT_EQ(b.left, 40) << mode;
    EXPECT_EQ(b.top, 60) << mode;
    EXPECT_NEAR(b.width(), 200, 5) << mode;  // edge modules may be light
    EXPECT_NEAR(b.height(), 190, 5) << mode;
    // Finder centre: module row 16, column 14.
    const int cx = 40 + 97, cy = 60 + 96;
    EXPECT_EQ(inkIn(*label, cx - 1, cy - 1, cx + 2, cy + 2), 0) << mode;
    EXPECT_EQ(inkIn(*label, cx - 7, cy - 1, cx - 5, cy + 2), 6) << mode;
  }
}

}  // namespace
}  // namespace tessaro::test
