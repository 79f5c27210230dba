// The library as the tester loads it: dlopen, look up PrintBufferToImage, call it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

using RenderFn = int (*)(const char*, const char*);

class ExportContract : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = ::dlopen(TESSARO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    render_ = reinterpret_cast<RenderFn>(::dlsym(handle_, "PrintBufferToImage"));
    ASSERT_NE(render_, nullptr);
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }

  void* handle_ = nullptr;
  RenderFn render_ = nullptr;
  TempDir dir_;
};

TEST_F(ExportContract, WritesPngOverTheFileTheCallerReserved) {
  // The tester creates the file exclusively (empty) and expects it to be overwritten.
  const auto path = dir_.path() / "LBL1A2B.tmp";
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "stale contents", 14), 14);
  ::close(fd);

  EXPECT_NE(render_("^XA^FO50,50^GB200,100,4^FS^FO60,200^A0N,40,40^FDCorvane^FS^XZ", path.c_str()),
            0);
  const auto png = readPng(path);
  ASSERT_TRUE(png) << "not a PNG";
  EXPECT_EQ(png->width, 812);  // 4 × 6 in at 203 dpi when the label gives no size
  EXPECT_EQ(png->height, 1218);
  EXPECT_LT(png->pixels[static_cast<std::size_t>(51) * png->width + 51], 128)
      << "box corner should be black";
  EXPECT_EQ(png->pixels[static_cast<std::size_t>(5) * png->width + 5], 255)
      << "background should be white";

  // The image records the printer's 8 dots per mm (8000 per metre), so it prints at its size.
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.substr(at + 4, 9), std::string("\x00\x00\x1f\x40\x00\x00\x1f\x40\x01", 9));
}

TEST_F(ExportContract, ReturnsZeroWhenNothingIsDrawnOrWritten) {
  const auto path = dir_.path() / "out.png";
  const struct {
    const char* name;
    const char* zpl;
  } cases[] = {
      {"empty text", ""},
      {"garbage", "hello, this is not a label \x01\x02\xff"},
      {"empty format", "^XA^XZ"},
      {"set-up only", "^XA^PW400^LL600^PR4^MMT^XZ"},
      {"field without data", "^XA^FO10,10^A0N,30,30^FS^XZ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_(c.zpl, path.c_str()), 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
  EXPECT_EQ(render_("^XA^FO1,1^GB5,5,5^FS^XZ", (dir_.path() / "missing" / "out.png").c_str()), 0);
  EXPECT_EQ(render_(nullptr, path.c_str()), 0);
  EXPECT_EQ(render_("^XA^FO1,1^GB5,5,5^FS^XZ", nullptr), 0);
}

TEST_F(ExportContract, OnlyTheRenderFunctionIsExported) {
  // Internal names stay hidden: nothing of the core can clash with the tester.
  EXPECT_EQ(::dlsym(handle_,
                    "_ZN7tessaro8writePngERKNS_6CanvasERKNSt7__cxx1112basic_stringIcSt11char_"
                    "traitsIcESaIcEEE"),
            nullptr);
  const auto out =
      runCommand("nm -D --defined-only '" TESSARO_LIBRARY "' 2>/dev/null | awk '{print $3}'");
  if (!out || out->empty()) GTEST_SKIP() << "nm is not available to list the exported symbols";
  EXPECT_EQ(*out, "PrintBufferToImage\n");
}

}  // namespace
}  // namespace tessaro::test
