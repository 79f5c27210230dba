// Renders every carrier sample label on the canvas size of its reference image,
// compares the two at a grey threshold of 128 and prints, per label, the share of
// differing dots over the canvas, the ink IoU (shared ink over combined ink) and the
// render time; then the median and worst figures and how many labels meet the goals.
//
// usage: renderer_fidelity [--samples DIR] [--folder carrier] [--out DIR] [--repeat N]
// The sample folder defaults to $CORVANE_ZPL_SAMPLES, then the repository's tests/data/zpl.
// --out writes each rendering as NAME.png there (for viewing, or for the barcode check).

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LabelRenderer.h"
#include "PngWriter.h"

namespace fs = std::filesystem;

namespace {

struct Grey {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

bool readPng(const fs::path& path, Grey& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

struct Result {
  std::string name;
  double diff = 0;
  double iou = 0;
  double ms = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path samples;
  if (const char* env = std::getenv("CORVANE_ZPL_SAMPLES"))
    samples = env;
  else
    samples = CORVANE_DEFAULT_SAMPLES;
  std::string folder = "carrier";
  fs::path outDir;
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--samples")
      samples = argv[i + 1];
    else if (a == "--folder")
      folder = argv[i + 1];
    else if (a == "--out")
      outDir = argv[i + 1];
    else if (a == "--repeat")
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const fs::path dir = samples / folder;
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "sample folder %s not found (set --samples or CORVANE_ZPL_SAMPLES)\n",
                 dir.c_str());
    return 1;
  }
  if (!outDir.empty()) fs::create_directories(outDir);

  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zpl") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());

  std::vector<Result> results;
  std::printf("%-20s %8s %8s %9s\n", "label", "diff%", "IoU", "ms");
  for (const auto& zplPath : inputs) {
    Grey ref;
    fs::path refPath = zplPath;
    refPath.replace_extension(".png");
    if (!readPng(refPath, ref)) {
      std::printf("%-20s (no reference image)\n", zplPath.stem().c_str());
      continue;
    }
    std::ifstream f(zplPath, std::ios::binary);
    const std::string zpl((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    tessaro::RenderOptions opts;
    opts.forcedWidth = ref.width;
    opts.forcedHeight = ref.height;

    std::optional<tessaro::Canvas> label;
    double best = 1e9;
    for (int r = 0; r < repeat; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      label = tessaro::renderLabel(zpl, opts);
      const auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    Result res{zplPath.stem().string(), 100, 0, best};
    if (label) {
      long long differ = 0, both = 0, either = 0;
      for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
          const bool a = ref.pixels[static_cast<std::size_t>(y) * ref.width + x] < 128;
          const bool b = 255 - label->at(x, y) < 128;
          differ += a != b;
          both += a && b;
          either += a || b;
        }
      res.diff = 100.0 * differ / (static_cast<double>(ref.width) * ref.height);
      res.iou = either ? double(both) / double(either) : 1.0;
      if (!outDir.empty()) tessaro::writePng(*label, (outDir / (res.name + ".png")).string());
    }
    results.push_back(res);
    std::printf("%-20s %8.2f %8.3f %9.2f\n", res.name.c_str(), res.diff, res.iou, res.ms);
  }
  if (results.empty()) return 1;

  std::vector<double> diffs, ious, times;
  for (const auto& r : results) {
    diffs.push_back(r.diff);
    ious.push_back(r.iou);
    times.push_back(r.ms);
  }
  const auto worstDiff =
      std::max_element(results.begin(), results.end(),
                       [](const Result& a, const Result& b) { return a.diff < b.diff; });
  const auto worstIou =
      std::min_element(results.begin(), results.end(),
                       [](const Result& a, const Result& b) { return a.iou < b.iou; });
  const auto slowest = std::max_element(
      results.begin(), results.end(), [](const Result& a, const Result& b) { return a.ms < b.ms; });
  const auto n = results.size();
  const auto diffOk = std::count_if(diffs.begin(), diffs.end(), [](double d) { return d <= 5.0; });
  const auto diff10 = std::count_if(diffs.begin(), diffs.end(), [](double d) { return d <= 10.0; });
  const auto iouOk = std::count_if(ious.begin(), ious.end(), [](double v) { return v >= 0.70; });
  std::printf("\nlabels: %zu\n", n);
  std::printf("diff%%: median %.2f, worst %.2f (%s); <=5%%: %ld/%zu, <=10%%: %ld/%zu\n",
              median(diffs), worstDiff->diff, worstDiff->name.c_str(), static_cast<long>(diffOk), n,
              static_cast<long>(diff10), n);
  std::printf("IoU: median %.3f, worst %.3f (%s); >=0.70: %ld/%zu\n", median(ious), worstIou->iou,
              worstIou->name.c_str(), static_cast<long>(iouOk), n);
  std::printf("render time: median %.2f ms, slowest %.2f ms (%s)\n", median(times), slowest->ms,
              slowest->name.c_str());
  return 0;
}
