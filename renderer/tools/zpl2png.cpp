// zpl2png: renders a ZPL file to a PNG image with the tester's label renderer.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InputFile.h"
#include "LabelRenderer.h"
#include "PngWriter.h"

namespace {

constexpr char kUsage[] =
    "Usage: zpl2png [--dpmm N] [--width-in W --height-in H] [--max-input-bytes N] IN.zpl "
    "OUT.png\n";

constexpr char kHelp[] =
    "\n"
    "Renders the ZPL II label in IN.zpl to the PNG image OUT.png with the Corvane Stress\n"
    "Tester's label renderer, the code of libtessaro.so. When the file holds several\n"
    "formats (^XA...^XZ), the first one that draws something is the label.\n"
    "\n"
    "Options:\n"
    "  --dpmm N         print density in dots per millimetre (default 8, 203 dpi)\n"
    "  --width-in W     label width in inches; goes with --height-in and takes the\n"
    "                   place of the label's own ^PW and ^LL\n"
    "  --height-in H    label height in inches\n"
    "  --max-input-bytes N\n"
    "                   the most bytes IN.zpl may hold (default %zu, %zu MiB); a\n"
    "                   larger file, pipe or device is refused after N + 1 bytes\n"
    "  --help           show this text and exit\n"
    "\n"
    "Without --width-in and --height-in the size comes from ^PW and ^LL, 4 x 6 inches\n"
    "without them. A label that needs more work than one label may take draws nothing.\n"
    "\n"
    "Exit status: 0 the image was written, 1 IN.zpl could not be read, is larger than\n"
    "--max-input-bytes allows or holds no label that draws anything (OUT.png is then\n"
    "left as it was), or OUT.png could not be written, 2 bad usage.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool parseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end && *end == '\0' && end != text && out > 0 && std::isfinite(out);
}

// A whole number of bytes, at least 1, in decimal digits only.
bool parseByteCount(const char* text, std::size_t& out) {
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno == ERANGE || !end || *end != '\0' || value < 1 || value > SIZE_MAX / 2) return false;
  out = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double dpmm = 8, widthIn = 0, heightIn = 0;
  std::size_t maxInputBytes = tessaro::kDefaultMaxInputBytes;
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::printf(kHelp, tessaro::kDefaultMaxInputBytes, tessaro::kDefaultMaxInputBytes >> 20);
      return 0;
    }
    double* target = arg == "--dpmm"        ? &dpmm
                     : arg == "--width-in"  ? &widthIn
                     : arg == "--height-in" ? &heightIn
                                            : nullptr;
    if (arg == "--max-input-bytes") {
      if (i + 1 >= argc || !parseByteCount(argv[++i], maxInputBytes)) {
        std::fprintf(stderr,
                     "zpl2png: --max-input-bytes needs a whole number of bytes, at least 1\n");
        return 2;
      }
    } else if (target) {
      if (i + 1 >= argc || !parseNumber(argv[++i], *target)) {
        std::fprintf(stderr, "zpl2png: %s needs a positive number\n", arg.c_str());
        return 2;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "zpl2png: unknown option %s\n", arg.c_str());
      return usage();
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      return usage();
    }
  }
  if (in.empty() || out.empty()) return usage();
  if ((widthIn > 0) != (heightIn > 0)) {
    std::fprintf(stderr, "zpl2png: --width-in and --height-in go together\n");
    return 2;
  }

  const tessaro::InputFile input = tessaro::readInputFile(in, maxInputBytes);
  switch (input.status) {
    case tessaro::InputFile::Status::Read:
      break;
    case tessaro::InputFile::Status::CannotOpen:
    case tessaro::InputFile::Status::ReadFailed:
      std::fprintf(stderr, "zpl2png: cannot read %s: %s\n", in.c_str(), std::strerror(input.error));
      return 1;
    case tessaro::InputFile::Status::TooLarge:
      std::fprintf(stderr,
                   "zpl2png: %s is larger than %zu bytes, the most label text zpl2png reads "
                   "(--max-input-bytes raises it)\n",
                   in.c_str(), maxInputBytes);
      return 1;
  }
  const std::string& zpl = input.text;

  tessaro::RenderOptions options;
  options.dotsPerMm = static_cast<int>(std::lround(dpmm));
  // The canvas is the whole number of dots that fits: at 8 dots/mm, 203 a inch.
  const double dotsPerInch = std::floor(options.dotsPerMm * 25.4);
  if (widthIn > 0) {
    options.forcedWidth = static_cast<int>(std::floor(widthIn * dotsPerInch + 1e-9));
    options.forcedHeight = static_cast<int>(std::floor(heightIn * dotsPerInch + 1e-9));
    if (options.forcedWidth < 1 || options.forcedHeight < 1 ||
        options.forcedWidth > tessaro::kMaxCanvasSide ||
        options.forcedHeight > tessaro::kMaxCanvasSide) {
      std::fprintf(stderr, "zpl2png: canvas size out of range (1 to %d dots a side)\n",
                   tessaro::kMaxCanvasSide);
      return 2;
    }
  }
  const auto label = tessaro::renderLabel(zpl, options);
  if (!label) {
    std::fprintf(
        stderr, "zpl2png: %s holds no label that draws anything within the work a label may take\n",
        in.c_str());
    return 1;
  }
  if (!tessaro::writePng(*label, out, options.dotsPerMm)) {
    std::fprintf(stderr, "zpl2png: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
