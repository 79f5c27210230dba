// The load profile file beside a request file: its name, writing and reading it back, the data
// file's path relative to the profile's folder, and what a file the tester cannot read says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "FilesTestSupport.h"
#include "files/LoadProfileFile.h"

namespace corvane {

// Failures show the profile as its file would.
void PrintTo(const LoadProfile& profile, std::ostream* out) {
  *out << LoadProfileText(profile);
}

namespace {

using test::Folder;
using test::ReadAll;
using Names = std::set<std::string>;

// The line of a profile text that starts with `key=`, without its key.
std::string ValueOf(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "(no " + key + ")";
  const std::size_t begin = at + key.size() + 2;
  return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(LoadProfileFile, PathBesideTheRequestFile) {
  const struct {
    const char* requestFile;
    const char* profileFile;
  } cases[] = {
      {"/d/queue.msg", "/d/queue.load"},
      {"/d/queue", "/d/queue.load"},
      {"/d/queue.v2.msg", "/d/queue.v2.load"},
      {"/d.x/queue", "/d.x/queue.load"},
      {"/d/.queue", "/d/.queue.load"},
      {"queue.msg", "queue.load"},
      // A request file named like a profile keeps its requests.
      {"/d/queue.load", "/d/queue.load.load"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadProfilePathFor(c.requestFile), c.profileFile);
}

TEST(LoadProfileFile, WrittenProfilesReadBackEqual) {
  Folder folder;
  LoadProfile closed;
  closed.durationMs = 90'000;
  closed.iterationsCap = true;
  closed.thinkMinMs = 100;
  closed.thinkMaxMs = 300;
  closed.pacingMs = 2000;
  closed.dataFile = "/srv/rows/carriers.csv";
  closed.dataOrder = DataOrder::PerUser;
  closed.dataWrap = true;
  LoadProfile steady;
  steady.durationMs = 600'000;
  steady.rate = 2.5;
  steady.dataFile = folder.file("rows.csv");
  steady.dataOrder = DataOrder::Random;
  LoadProfile stages;
  // A rate far below one a second is written in plain digits, as the reader takes it.
  stages.stages = {{30'000, 0, 500}, {300'000, 500, 500}, {3'600'000, 0.00001, 0.125}};
  for (const LoadProfile& profile : {closed, steady, stages, LoadProfile{}}) {
    const std::string path = folder.file("queue.load");
    ASSERT_EQ(WriteLoadProfileFile(path, profile), std::nullopt);
    const LoadProfileFile read = ReadLoadProfileFile(path);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.profile, profile);
  }
  // Nothing is left beside it but the file.
  EXPECT_EQ(folder.names(), Names({"queue.load"}));
}

TEST(LoadProfileFile, DataFileIsWrittenRelativeToTheProfileWhenBesideOrBelowIt) {
  Folder folder;
  const std::string profileFile = folder.file("q/queue.load");
  std::filesystem::create_directory(folder.file("q"));
  const struct {
    std::string data;
    std::string written;
  } cases[] = {
      {folder.file("q/rows.csv"), "rows.csv"},
      {folder.file("q/sub/rows.csv"), "sub/rows.csv"},
      {folder.file("q/./sub/../rows.csv"), "rows.csv"},
      {folder.file("rows.csv"), folder.file("rows.csv")},
      // A folder whose name begins like the profile's is another folder.
      {folder.file("q2/rows.csv"), folder.file("q2/rows.csv")},
      {"/elsewhere/rows.csv", "/elsewhere/rows.csv"},
      {"", ""},
  };
  for (const auto& c : cases) {
    LoadProfile profile;
    profile.dataFile = c.data;
    ASSERT_EQ(WriteLoadProfileFile(profileFile, profile), std::nullopt);
    EXPECT_EQ(ValueOf(ReadAll(profileFile), "Data"), c.written) << c.data;
  }

  // A data file relative to the current folder is written as the folder sees it.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder.file("q"));
  LoadProfile here;
  here.dataFile = "sub/rows.csv";
  const auto written = WriteLoadProfileFile("../q/queue.load", here);
  std::filesystem::current_path(before);
  ASSERT_EQ(written, std::nullopt);
  EXPECT_EQ(ValueOf(ReadAll(profileFile), "Data"), "sub/rows.csv");
}

TEST(LoadProfileFile, RelativeDataFileIsReadRelativeToTheProfile) {
  Folder folder;
  std::filesystem::create_directory(folder.file("q"));
  const struct {
    const char* written;
    std::string read;
  } cases[] = {
      {"rows.csv", folder.file("q/rows.csv")},
      {"sub/rows.csv", folder.file("q/sub/rows.csv")},
      {"../rows.csv", folder.file("rows.csv")},
      {"/elsewhere/rows.csv", "/elsewhere/rows.csv"},
      {"", ""},
  };
  for (const auto& c : cases) {
    folder.write("q/queue.load", std::string("[Load]\nData=") + c.written + "\n");
    const LoadProfileFile read = ReadLoadProfileFile(folder.file("q/queue.load"));
    ASSERT_TRUE(read.profile) << read.error;
    EXPECT_EQ(read.profile->dataFile, c.read) << c.written;
  }
}

TEST(LoadProfileFile, UnreadableFilesSayWhereAndWhy) {
  Folder folder;
  const struct {
    const char* text;
    std::vector<std::string> said;  // every one of them in the error
  } cases[] = {
      {"[Load]\nDuration=10m\nRate=fast\n", {"line 3 (Rate)", "requests"}},
      {"[Load]\n\n; a comment\nStages=30s:0-500,5m:x\n", {"line 4 (Stages)", "stage 2 (\"5m:x\")"}},
      {"[Load]\nDuration=ten\n", {"line 2 (Duration)"}},
      {"[Load]\nDataOrder=sideways\n", {"line 2 (DataOrder)", "per-user"}},
      // Values that each read but cannot go together.
      {"[Load]\nRate=50\n", {"needs a duration"}},
  };
  const std::string path = folder.file("queue.load");
  for (const auto& c : cases) {
    folder.write("queue.load", c.text);
    const LoadProfileFile read = ReadLoadProfileFile(path);
    EXPECT_FALSE(read.profile) << c.text;
    EXPECT_FALSE(read.missing);
    EXPECT_NE(read.error.find("\"" + path + "\""), std::string::npos) << read.error;
    for (const std::string& s : c.said)
      EXPECT_NE(read.error.find(s), std::string::npos) << read.error;
  }

  const LoadProfileFile none = ReadLoadProfileFile(folder.file("none.load"));
  EXPECT_TRUE(none.missing);
  EXPECT_FALSE(none.profile);
  EXPECT_NE(none.error.find(folder.file("none.load")), std::string::npos);

  // A FIFO is refused at once instead of waiting for a writer; so is a folder.
  ASSERT_EQ(::mkfifo(folder.file("fifo.load").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.file("dir.load"));
  for (const char* name : {"fifo.load", "dir.load"}) {
    const LoadProfileFile read = ReadLoadProfileFile(folder.file(name));
    EXPECT_FALSE(read.profile);
    EXPECT_FALSE(read.missing);
    EXPECT_NE(read.error.find(folder.file(name)), std::string::npos) << read.error;
  }
  folder.write("big.load", "[Load]\n" + std::string(2 << 20, ';') + "\n");
  EXPECT_NE(ReadLoadProfileFile(folder.file("big.load")).error.find("larger than 1 MiB"),
            std::string::npos);
}

TEST(LoadProfileFile, DefaultProfileWritesNoFileButRewritesAStaleOne) {
  Folder folder;
  const std::string requests = folder.write("queue.msg", "RATE|A|\r\n");
  ASSERT_EQ(SaveLoadProfileBeside(requests, LoadProfile{}), std::nullopt);
  EXPECT_EQ(folder.names(), Names({"queue.msg"}));

  LoadProfile steady;
  steady.durationMs = 60'000;
  steady.rate = 40;
  ASSERT_EQ(SaveLoadProfileBeside(requests, steady), std::nullopt);
  EXPECT_EQ(ReadLoadProfileFile(folder.file("queue.load")).profile, steady);

  // Back to the default: the old profile must not come back with the request file.
  ASSERT_EQ(SaveLoadProfileBeside(requests, LoadProfile{}), std::nullopt);
  EXPECT_EQ(folder.names(), Names({"queue.msg", "queue.load"}));
  EXPECT_EQ(ReadLoadProfileFile(folder.file("queue.load")).profile, LoadProfile{});
}

TEST(LoadProfileFile, WhatCannotBeWrittenIsSaidAndLeavesTheOldFile) {
  Folder folder;
  const std::string path = folder.file("queue.load");
  LoadProfile kept;
  kept.durationMs = 30'000;
  ASSERT_EQ(WriteLoadProfileFile(path, kept), std::nullopt);
  for (const char* data : {"rows\n.csv", " rows.csv", "rows.csv\t"}) {
    LoadProfile profile;
    profile.dataFile = data;
    const auto error = WriteLoadProfileFile(path, profile);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(path), std::string::npos) << *error;
    EXPECT_EQ(ReadLoadProfileFile(path).profile, kept);
  }
  const auto missingFolder = WriteLoadProfileFile(folder.file("none/queue.load"), kept);
  ASSERT_TRUE(missingFolder);
  EXPECT_NE(missingFolder->find(folder.file("none/queue.load")), std::string::npos);
  EXPECT_EQ(folder.names(), Names({"queue.load"}));
}

}  // namespace
}  // namespace corvane
