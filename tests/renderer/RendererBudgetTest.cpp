// Hostile labels: whatever a label of a few kilobytes asks for, the library draws it or gives up
// within two seconds, and a label that asks for more work than a label may take draws nothing.
//
// Each hostile label goes through the library as the tester calls it, in a child process, so that
// one that would run for minutes is stopped and reported instead of holding up the run; what
// counts is the processor time the child used, which load on the machine hardly changes.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

constexpr std::size_t kLabelBytes = 8192;

// `head`, then as many copies of `unit` as fit before `tail` within `limit` bytes.
std::string repeated(const std::string& head, const std::string& unit, const std::string& tail,
                     std::size_t limit = kLabelBytes) {
  std::string s = head;
  while (s.size() + unit.size() + tail.size() <= limit) s += unit;
  return s + tail;
}

// Graphic data for an image of `bytes` bytes of alternate dots, deflated and in base 64 (":Z64:…").
std::string z64Stripes(std::size_t bytes) {
  const std::vector<unsigned char> image(bytes, 0xAA);
  uLongf size = compressBound(image.size());
  std::vector<unsigned char> packed(size);
  compress2(packed.data(), &size, image.data(), image.size(), 9);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = ":Z64:";
  for (uLongf i = 0; i < size; i += 3) {
    const unsigned v = packed[i] << 16 | (i + 1 < size ? packed[i + 1] << 8 : 0) |
                       (i + 2 < size ? packed[i + 2] : 0);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += i + 1 < size ? alphabet[v >> 6 & 63] : '=';
    out += i + 2 < size ? alphabet[v & 63] : '=';
  }
  return out + ":0000";
}

struct Hostile {
  const char* name;
  std::string zpl;
};

std::vector<Hostile> hostileLabels() {
  const std::string huge = "^XA^PW8000^LL8000";  // the largest canvas a label may ask for
  std::vector<Hostile> labels = {
      // Text: glyphs of the largest size, by the thousand, wrapped, stacked, turned, off the label.
      {"field block of giant text",
       repeated(huge + "^FO0,0^FB8000,9999,0^A0N,2000,2000^FD", "WWW ", "^FS^XZ")},
      {"field block lines over its last line",
       repeated("^XA^FO0,0^FB1,1,0^A0N,2000,2000^FD", "W", "^FS^XZ")},
      {"one line of huge glyphs", repeated("^XA^FO0,0^A0N,2000,2000^FD", "W", "^FS^XZ")},
      {"one turned line of huge glyphs", repeated("^XA^FO0,0^A0R,2000,2000^FD", "W", "^FS^XZ")},
      {"huge glyphs far off the label",
       repeated("^XA^FO32000,32000^A0N,2000,2000^FD", "W", "^FS^XZ")},
      {"huge glyphs of a new size each",
       [] {
         std::string s = "^XA";
         for (int size = 2000;; --size) {
           const std::string field =
               "^FO0,0^A0N," + std::to_string(size) + "," + std::to_string(size) + "^FDW@M^FS";
           if (s.size() + field.size() + 3 > kLabelBytes) break;
           s += field;
         }
         return s + "^XZ";
       }()},
      // Outlines that draw little of what they cover.
      {"thin rounded boxes", repeated(huge, "^FO0,0^GB32000,32000,1,B,8^FS", "^XZ")},
      {"thin white rounded boxes", repeated(huge, "^FO0,0^GB32000,32000,1,W,8^FS", "^XZ")},
      {"thin circles", repeated(huge, "^FO0,0^GC4095,1^FS", "^XZ")},
      {"thin reversed ellipses", repeated(huge, "^FO0,0^FR^GE4095,4095,1^FS", "^XZ")},
      {"wide diagonals", repeated(huge, "^FO0,0^GD4095,4095,4095^FS", "^XZ")},
      {"wide diagonals off the label", repeated("^XA", "^FO32000,0^GD4095,4095,4095^FS", "^XZ")},
      {"boxes filling the label", repeated(huge, "^FO0,0^GB8000,8000,8000^FS", "^XZ")},
      // Graphics: the largest image, declared again and again, drawn off the label, recalled.
      {"empty graphics of the largest size",
       repeated("^XA", "^FO0,0^GFA,8388608,8388608,1,0^FS", "^XZ")},
      {"wide graphics off the label",
       repeated("^XA", "^FO32000,0^GFA,8388608,8388608,100000,0^FS", "^XZ")},
      {"stored graphic recalled again and again",
       repeated("~DGR:IMG.GRF,4194304,1000," + z64Stripes(4u << 20) + "^XA",
                "^FO0,0^XGR:IMG.GRF,1,1^FS", "^XZ")},
      // Stored formats recalled as often as a label may.
      {"stored format of huge glyphs recalled",
       repeated(repeated("^XA^DFR:F.ZPL^FS", "^FO0,0^A0N,2000,2000^FDWWWWWWWWWW^FS", "^XZ", 4000) +
                    "^XA",
                "^XFR:F.ZPL^FS", "^XZ")},
      {"stored format of thin rounded boxes recalled",
       repeated(
           repeated(huge + "^DFR:G.ZPL^FS", "^FO0,0^GB32000,32000,1,B,8^FS", "^XZ", 4000) + "^XA",
           "^XFR:G.ZPL^FS", "^XZ")},
  };
  return labels;
}

using RenderFn = int (*)(const char*, const char*);

struct ChildRun {
  bool finished = false;  // false: stopped at the wall-clock limit
  int exitCode = -1;  // 1 image written, 0 none, 3 the library did not load; -1 killed by a signal
  double cpuSeconds = 0;
  long maxRssMiB = 0;
};

// Loads the library and renders `zpl` to `path` in a child process, and reports how that went. A
// child still busy after `wallLimit` is killed.
ChildRun renderInChild(const std::string& zpl, const std::filesystem::path& path,
                       std::chrono::seconds wallLimit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    void* handle = ::dlopen(TESSARO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const auto render =
        handle ? reinterpret_cast<RenderFn>(::dlsym(handle, "PrintBufferToImage")) : nullptr;
    ::_exit(render ? render(zpl.c_str(), path.c_str()) != 0 : 3);
  }
  ChildRun run;
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + wallLimit;
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
  } else {
    run.finished = true;
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.maxRssMiB = usage.ru_maxrss / 1024;
  return run;
}

TEST(RendererBudget, EveryHostileLabelRendersOrFailsWithinTwoSeconds) {
  TempDir dir;
  for (const auto& label : hostileLabels()) {
    SCOPED_TRACE(label.name);
    ASSERT_LE(label.zpl.size(), kLabelBytes);
    // The wall-clock limit only stops a runaway child; the goal is checked on processor time.
    const ChildRun run =
        renderInChild(label.zpl, dir.path() / "label.png", std::chrono::seconds(30));
    std::printf("%-44s %6.2f s  %5ld MiB  %s\n", label.name, run.cpuSeconds, run.maxRssMiB,
                !run.finished       ? "still running, stopped"
                : run.exitCode == 1 ? "image written"
                                    : "no image");
    EXPECT_TRUE(run.finished) << "still running after 30 s";
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << "exit " << run.exitCode;
    EXPECT_LT(run.cpuSeconds, 2.0);
    EXPECT_LT(run.maxRssMiB, 1024);
  }
}

// Work beyond the budget is not cut short into a partial label: the label fails as a label that
// draws nothing does, and the library writes no image.
TEST(RendererBudget, ALabelThatSpendsTheBudgetDrawsNothing) {
  const std::string fills = repeated("^XA^PW8000^LL8000", "^FO0,0^GB8000,8000,8000^FS", "^XZ");
  EXPECT_FALSE(renderLabel(fills));

  void* handle = ::dlopen(TESSARO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto render = reinterpret_cast<RenderFn>(::dlsym(handle, "PrintBufferToImage"));
  ASSERT_NE(render, nullptr);
  TempDir dir;
  const auto path = dir.path() / "label.png";
  EXPECT_EQ(render(fills.c_str(), path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The same boxes, a few of them, draw.
  EXPECT_NE(render("^XA^PW8000^LL8000^FO0,0^GB8000,8000,8000^FS^FO0,0^GB8000,8000,8000^FS^XZ",
                   path.c_str()),
            0);
  EXPECT_TRUE(std::filesystem::exists(path));
  ::dlclose(handle);
}

// The budget is far from what real labels need: each sample label renders within a tenth of it.
TEST(RendererBudget, SampleLabelsNeedLittleOfTheBudget) {
  const auto root = samplesDir();
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  RenderOptions tenth;
  tenth.workBudget = WorkBudget::kDefault / 10;
  int count = 0;
  for (const char* folder : {"carrier", "synthetic", "edge"})
    for (const auto& e : std::filesystem::directory_iterator(root / folder)) {
      if (e.path().extension() != ".zpl") continue;
      std::ifstream file(e.path(), std::ios::binary);
      const std::string zpl((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
      EXPECT_TRUE(renderLabel(zpl, tenth)) << e.path();
      ++count;
    }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace tessaro::test
