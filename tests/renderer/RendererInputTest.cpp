// Label input has a size limit: files, pipes and devices are read no further than one byte past
// it, and zpl2png refuses what is larger without writing its image.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "InputFile.h"
#include "RendererTestSupport.h"

namespace tessaro::test {
namespace {

namespace fs = std::filesystem;

// A label that draws a box: what the limit is measured against.
const std::string kLabel = "^XA^FO50,50^GB200,100,4^FS^XZ\n";

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A FIFO at `path` that a shell in the background fills with `writer`. Once the test is done the
// FIFO is opened for reading, so that a writer still waiting for a reader goes on (and ends).
class FedFifo {
 public:
  FedFifo(const fs::path& path, const std::string& writer) : path_(path) {
    ok_ = ::mkfifo(path.c_str(), 0600) == 0 &&
          std::system(("(" + writer + ") > '" + path.string() + "' 2>/dev/null &").c_str()) == 0;
  }
  ~FedFifo() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

TEST(InputFile, ReadsUpToTheLimitAndRefusesMore) {
  TempDir dir;
  const std::size_t limit = kLabel.size();
  writeFile(dir.path() / "at.zpl", kLabel);
  writeFile(dir.path() / "over.zpl", kLabel + " ");
  writeFile(dir.path() / "empty.zpl", "");
  struct Case {
    const char* name;
    fs::path path;
    InputFile::Status status;
    std::string text;
  };
  const Case cases[] = {
      {"exactly at the limit", dir.path() / "at.zpl", InputFile::Status::Read, kLabel},
      {"one byte over", dir.path() / "over.zpl", InputFile::Status::TooLarge, ""},
      {"empty", dir.path() / "empty.zpl", InputFile::Status::Read, ""},
      {"a device without end", "/dev/zero", InputFile::Status::TooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputFile input = readInputFile(c.path, limit);
    EXPECT_EQ(input.status, c.status);
    EXPECT_EQ(input.text, c.text);
  }

  // A limit far beyond the file reads it whole, in more than one piece.
  std::string large(300 * 1024, ' ');
  large.replace(0, kLabel.size(), kLabel);
  writeFile(dir.path() / "large.zpl", large);
  const InputFile whole = readInputFile(dir.path() / "large.zpl");
  EXPECT_EQ(whole.status, InputFile::Status::Read);
  EXPECT_TRUE(whole.text == large);

  const InputFile missing = readInputFile(dir.path() / "absent.zpl", limit);
  EXPECT_EQ(missing.status, InputFile::Status::CannotOpen);
  EXPECT_EQ(missing.error, ENOENT);
  const InputFile folder = readInputFile(dir.path(), limit);
  EXPECT_EQ(folder.status, InputFile::Status::ReadFailed);
  EXPECT_EQ(folder.error, EISDIR);
}

// A pipe has no size: a label arriving through one is read to its end, and a writer that never
// stops is cut off one byte past the limit.
TEST(InputFile, ReadsPipesAPieceAtATime) {
  TempDir dir;
  writeFile(dir.path() / "label.zpl", kLabel);
  {
    FedFifo fifo(dir.path() / "label.fifo", "cat '" + (dir.path() / "label.zpl").string() + "'");
    ASSERT_TRUE(fifo.ok());
    const InputFile input = readInputFile(dir.path() / "label.fifo", kLabel.size());
    EXPECT_EQ(input.status, InputFile::Status::Read);
    EXPECT_EQ(input.text, kLabel);
  }
  {
    FedFifo fifo(dir.path() / "endless.fifo", "yes '^XA^XZ'");
    ASSERT_TRUE(fifo.ok());
    const InputFile input = readInputFile(dir.path() / "endless.fifo", 1 << 20);
    EXPECT_EQ(input.status, InputFile::Status::TooLarge);
    EXPECT_TRUE(input.text.empty());
  }
}

struct Outcome {
  int status = -1;  // the exit status; -1 when zpl2png did not exit by itself (killed)
  std::string error;
};

// Runs zpl2png with `arguments` (already quoted for the shell) in at most 1 GiB of address space,
// so that reading an input whole would end the run with a signal instead of a refusal.
Outcome runZpl2png(const std::string& arguments, const TempDir& dir) {
  const fs::path errors = dir.path() / "stderr.txt";
  const std::string command = "ulimit -v 1048576 && exec '" ZPL2PNG "' " + arguments +
                              " >/dev/null 2>'" + errors.string() + "'";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  outcome.error = readFile(errors);
  return outcome;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// What is refused leaves an image already at OUT.png as it was; a label exactly at the limit
// renders.
TEST(Zpl2png, RefusesInputLargerThanTheLimit) {
  TempDir dir;
  const fs::path out = dir.path() / "out.png";
  writeFile(dir.path() / "at.zpl", kLabel);
  writeFile(dir.path() / "over.zpl", kLabel + "\n");
  const std::string limit = " --max-input-bytes " + std::to_string(kLabel.size()) + " ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  };
  const Case refused[] = {
      {"/dev/zero at the default limit", "/dev/zero ",
       "zpl2png: /dev/zero is larger than 16777216 bytes, the most label text zpl2png reads "
       "(--max-input-bytes raises it)\n"},
      {"/dev/zero at a small limit", limit + "/dev/zero ",
       "zpl2png: /dev/zero is larger than " + std::to_string(kLabel.size()) + " bytes"},
      {"one byte over", limit + quoted(dir.path() / "over.zpl") + " ",
       "zpl2png: " + (dir.path() / "over.zpl").string() + " is larger than " +
           std::to_string(kLabel.size()) + " bytes"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    writeFile(out, "the image of before");
    const Outcome outcome = runZpl2png(c.arguments + quoted(out), dir);
    EXPECT_EQ(outcome.status, 1) << outcome.error;
    EXPECT_EQ(outcome.error.rfind(c.message, 0), 0u) << outcome.error;
    EXPECT_EQ(readFile(out), "the image of before");
  }

  fs::remove(out);
  const Outcome rendered =
      runZpl2png(limit + quoted(dir.path() / "at.zpl") + " " + quoted(out), dir);
  EXPECT_EQ(rendered.status, 0) << rendered.error;
  const auto png = readPng(out);
  ASSERT_TRUE(png) << "not a PNG";
  EXPECT_LT(png->pixels[static_cast<std::size_t>(51) * png->width + 51], 128) << "no box drawn";
}

TEST(Zpl2png, MaxInputBytesTakesAWholeNumberOfBytes) {
  TempDir dir;
  writeFile(dir.path() / "label.zpl", kLabel);
  const std::string files = quoted(dir.path() / "label.zpl") + " " + quoted(dir.path() / "o.png");
  for (const char* value :
       {"0", "-1", "+5", "' 5'", "'5 '", "12x", "1.5", "''", "99999999999999999999999"}) {
    SCOPED_TRACE(value);
    const Outcome outcome = runZpl2png(files + " --max-input-bytes " + value, dir);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.error.find("--max-input-bytes needs a whole number of bytes"),
              std::string::npos)
        << outcome.error;
    EXPECT_FALSE(fs::exists(dir.path() / "o.png"));
  }
  EXPECT_EQ(runZpl2png(files + " --max-input-bytes", dir).status, 2);

  const std::string help = runCommand("'" ZPL2PNG "' --help").value_or("");
  EXPECT_NE(help.find("--max-input-bytes N"), std::string::npos) << help;
  EXPECT_NE(help.find("(default 16777216, 16 MiB)"), std::string::npos) << help;
}

}  // namespace
}  // namespace tessaro::test
