// Every sample label renders, and so does every input that once broke the renderer.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(Samples, EverySampleLabelRenders) {
  // The labels ship with the repository (tests/data/zpl): a missing folder is a fault.
  const auto root = samplesDir();
  ASSERT_TRUE(std::filesystem::is_directory(root))
      << "sample labels not found at " << root << " (CORVANE_ZPL_SAMPLES overrides the folder)";
  int count = 0;
  for (const char* folder : {"carrier", "synthetic", "edge"}) {
    ASSERT_TRUE(std::filesystem::is_directory(root / folder)) << root / folder << " is missing";
    for (const auto& e : std::filesystem::directory_iterator(root / folder)) {
      if (e.path().extension() != ".zpl") continue;
      ++count;
      const auto label = renderLabel(readFile(e.path()));
      ASSERT_TRUE(label) << e.path();
      EXPECT_FALSE(label->blank()) << e.path();
    }
  }
  EXPECT_GT(count, 0);
}

TEST(Samples, MalformedInputsRenderOrFailCleanly) {
  // Inputs found by fuzzing and hand-made hostile ones: each must return (drawn or
  // not) without crashing, hanging or allocating without bound.
  std::vector<std::string> inputs = {
      "^XA^FO99999999,99999999^GB99999999,99999999,99999999^FS^XZ",
      "^XA^PW32000^LL32000^FO0,0^GB32000,32000,1^FS^XZ",
      "^XA^FO0,0^GFA,99999999,99999999,1,FFFF^FS^XZ",
      "^XA^FO0,0^GFB,99999,99999,10,\xff\xff",
      "^XA^FO0,0^A0N,32000,32000^FDW^FS^XZ",
      "^XA^FO0,0^FB1,9999,0^A0N,30,30^FDAAAA AAAA AAAA^FS^XZ",
      "^XA^BY10^FO0,0^BCN,32000,Y,Y^FD>;>;>;>5>6>7>8^FS^XZ",
      "^XA^FO0,0^BQN,2,100^FDQA,^FS^XZ",
      "^XA^FO0,0^BXN,100,200,144,144^FD~d999~^FS^XZ",
      "~DGX,99999999,1,^XA^XGX,10,10^FS^XZ",
      "^XA^FO0,0^GFA,10,10,1,:Z64:!!!!:^XZ",
      "^XA^CC^^CT~^CD,^FO1,1^GB2,2,2^FS^XZ",
      "^XA^FO10,10^GC4095,4095^FS^GE4095,4095,2000^FS^GD4095,4095,4095^FS^XZ",
      "^XA^CI12800000000^FO0,0^A0N,20^FDx^FS^XZ",
      // Stored formats that recall themselves, recalled far too often, or never end.
      "^XA^DFR:A.ZPL^FS^FO0,0^A0N,20^FN1^FS^XFR:A.ZPL^FS^XZ^XA^XFR:A.ZPL^FS^FN1^FDx^FS^XZ",
      "^XA^DFR:A.ZPL^FS^FO0,0^GB10,10,10^FS^XZ^XA" +
          [] {
            std::string many;
            for (int i = 0; i < 5000; ++i) many += "^XFR:A.ZPL^FS";
            return many;
          }() +
          "^XZ",
      "^XA^DFR:A.ZPL^FS^FO0,0^A0N,20^FN1",
      "^XA^FO",
      "^",
      "~",
  };
  const auto fixtures = std::filesystem::path(TESSARO_FIXTURES);
  if (std::filesystem::is_directory(fixtures))
    for (const auto& e : std::filesystem::directory_iterator(fixtures))
      inputs.push_back(readFile(e.path()));
  for (const auto& in : inputs) {
    const auto label = renderLabel(in);
    if (label) {
      EXPECT_LE(label->width(), kMaxCanvasSide);
      EXPECT_LE(label->height(), kMaxCanvasSide);
    }
  }
}

}  // namespace
}  // namespace tessaro::test
