#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/InstallLayout.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A prefix laid out as an install lays it out, with the library where the table puts it.
class InstallLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("corvane-layout-" + std::to_string(getpid()));
    fs::remove_all(base_);
    prefix_ = base_ / "prefix";
    fs::create_directories(bin());
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path bin() const { return prefix_ / "bin"; }
  fs::path lib() const { return (bin() / kLibraryFolderFromPrograms).lexically_normal(); }
  fs::path data() const { return (bin() / kDataFolderFromPrograms).lexically_normal(); }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  // What FindLibrary found, as a canonical path, or "" when nothing.
  std::string found(const fs::path& programs) const {
    const std::string path = FindLibrary(programs.string(), "libtessaro.so");
    return path.empty() ? std::string() : fs::canonical(path).string();
  }

  fs::path base_;
  fs::path prefix_;
};

TEST_F(InstallLayoutTest, TheLibraryIsTakenBesideTheProgramsFirstThenFromTheLibraryFolder) {
  EXPECT_EQ(found(bin()), "");

  touch(lib() / "libtessaro.so");
  EXPECT_EQ(found(bin()), fs::canonical(lib() / "libtessaro.so").string());

  touch(bin() / "libtessaro.so");
  EXPECT_EQ(found(bin()), fs::canonical(bin() / "libtessaro.so").string());

  // A folder of that name is no library.
  fs::remove(bin() / "libtessaro.so");
  fs::create_directory(bin() / "libtessaro.so");
  EXPECT_EQ(found(bin()), fs::canonical(lib() / "libtessaro.so").string());
}

TEST_F(InstallLayoutTest, AMovedPrefixFindsItsOwnLibrary) {
  touch(lib() / "libtessaro.so");
  fs::create_directories(data());
  const fs::path moved = base_ / "elsewhere" / "prefix";
  fs::create_directories(moved.parent_path());
  fs::rename(prefix_, moved);

  EXPECT_EQ(found(bin()), "");
  EXPECT_FALSE(InInstalledPrefix(bin().string()));
  EXPECT_EQ(found(moved / "bin"),
            fs::canonical(moved / "bin" / kLibraryFolderFromPrograms / "libtessaro.so").string());
  EXPECT_TRUE(InInstalledPrefix((moved / "bin").string()));
}

TEST_F(InstallLayoutTest, OnlyAPrefixWithItsDataFolderCountsAsInstalled) {
  EXPECT_FALSE(InInstalledPrefix(bin().string()));
  touch(data());  // a file where the folder belongs
  EXPECT_FALSE(InInstalledPrefix(bin().string()));
  fs::remove(data());
  fs::create_directories(data());
  EXPECT_TRUE(InInstalledPrefix(bin().string()));
  // The build folder, where the tests run, is none.
  EXPECT_FALSE(InInstalledPrefix(CORVANE_BIN_DIR));
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgram) {
  EXPECT_EQ(fs::canonical(ExecutableFolder()), fs::canonical(CORVANE_BIN_DIR));
}

}  // namespace
}  // namespace corvane
