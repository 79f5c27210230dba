// Files the tester writes replace the old ones only once they are complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "FilesTestSupport.h"
#include "files/RequestFile.h"
#include "files/ResultFileSink.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"

namespace corvane {
namespace {

using test::Folder;
using test::ReadAll;
using Names = std::set<std::string>;

// Runs `write` in a child process and returns the error text it returned, "(none)" when it
// succeeded.
std::string InChild(const std::function<std::optional<std::string>()>& write) {
  int channel[2];
  if (pipe(channel) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    const std::string result = write().value_or("(none)");
    const bool sent = ::write(channel[1], result.data(), result.size()) == ssize_t(result.size());
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  std::string result;
  char chunk[512];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) result.append(chunk, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "(child failed)";
}

// The same with files that cannot grow beyond 16 KiB, as on a disk that fills up.
std::string WithFileSizeLimit(const std::function<std::optional<std::string>()>& write) {
  return InChild([&] {
    constexpr rlim_t kSizeLimit = 16 << 10;
    const rlimit limit{kSizeLimit, kSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    return write();
  });
}

ResultRow Row(int user, std::string response) {
  ResultRow row;
  row.user = user;
  row.iteration = 1;
  row.queueNumber = 1;
  row.record.status = kStatusAnsweredOk;
  row.record.responseMicros = 1500;
  row.record.errorCode = ErrorCode("000");
  row.record.response = std::move(response);
  row.record.messageNumber = 1;
  return row;
}

std::vector<ResultRow> Rows(int count, std::size_t responseBytes) {
  std::vector<ResultRow> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(Row(i + 1, "OK|" + std::string(responseBytes, 'r')));
  return rows;
}

TEST(FileReplacement, AFailedWriteKeepsTheOldFile) {
  Folder folder;
  std::vector<QueuedRequest> queue;
  for (int i = 1; i <= 2000; ++i) queue.push_back({true, i, "SHIP|CARRIER|ACME|SERVICE|GND|"});
  const std::vector<ResultRow> rows = Rows(2000, 20);
  const std::vector<ResultRowText> texts = TextOf(rows);
  const struct {
    const char* name;
    std::function<std::optional<std::string>(const std::string&)> write;
  } writers[] = {
      {"SaveRequestFile",
       [&](const std::string& path) {
         return SaveRequestFile(path, SaveMode::Requests, queue, {});
       }},
      {"ExportResultLog", [&](const std::string& path) { return ExportResultLog(path, texts); }},
      {"ExportResultJsonLines",
       [&](const std::string& path) { return ExportResultJsonLines(path, rows); }},
  };
  for (const auto& w : writers) {
    const std::string path = folder.write("old.file", "old bytes\r\n");
    EXPECT_EQ(WithFileSizeLimit([&] { return w.write(path); }),
              "Cannot write \"" + path + "\": File too large.")
        << w.name;
    EXPECT_EQ(ReadAll(path), "old bytes\r\n") << w.name;
    EXPECT_EQ(folder.names(), Names{"old.file"}) << w.name;  // no temporary file is left
  }
}

TEST(FileReplacement, TheRunnerSinkKeepsBothOldFilesWhenOneFails) {
  Folder folder;
  const struct {
    const char* name;
    std::vector<ResultRow> rows;
    const char* failing;
  } cases[] = {
      {"the log is too large", Rows(2000, 0), "run.csv"},
      // The log fits; it is not put in place without the JSON Lines file.
      {"the JSON Lines file is too large", Rows(60, 400), "run.jsonl"},
  };
  for (const auto& c : cases) {
    const std::string log = folder.write("run.csv", "old log\r\n");
    const std::string jsonl = folder.write("run.jsonl", "{\"old\":1}\n");
    const std::string error = WithFileSizeLimit([&]() -> std::optional<std::string> {
      ResultFileSink sink;
      if (auto opened = sink.open(log, jsonl)) return opened;
      sink.runStarted();
      for (const ResultRow& row : c.rows) sink.recordAnswer(0, ResultRow(row));
      sink.runEnded(false);
      return sink.close();
    });
    EXPECT_EQ(error, "Cannot write \"" + folder.file(c.failing) + "\": File too large.") << c.name;
    EXPECT_EQ(ReadAll(log), "old log\r\n") << c.name;
    EXPECT_EQ(ReadAll(jsonl), "{\"old\":1}\n") << c.name;
    EXPECT_EQ(folder.names(), (Names{"run.csv", "run.jsonl"})) << c.name;
  }
}

TEST(FileReplacement, TheRunnerSinkReplacesTheTargetsWhenItCloses) {
  Folder folder;
  const std::string log = folder.write("run.csv", "old log\r\n");
  const std::string jsonl = folder.write("run.jsonl", "{\"old\":1}\n");
  const Names targets{"run.csv", "run.jsonl"};
  {
    ResultFileSink sink;
    ASSERT_FALSE(sink.open(log, jsonl));
    sink.runStarted();
    for (const ResultRow& row : Rows(3, 4)) sink.recordAnswer(0, ResultRow(row));
    // While rows stream in, the targets are the old files; the new ones grow beside them.
    EXPECT_EQ(ReadAll(log), "old log\r\n");
    EXPECT_EQ(ReadAll(jsonl), "{\"old\":1}\n");
    EXPECT_EQ(folder.names().size(), 4u);
    sink.runEnded(false);
    EXPECT_FALSE(sink.close());
  }
  EXPECT_EQ(folder.names(), targets);
  const std::string newLog = ReadAll(log);
  EXPECT_EQ(newLog.rfind(std::string(kResultLogHeader) + "\r\n,1,1,1,0.002 S,000,,1,\r\n", 0), 0u)
      << newLog;
  EXPECT_EQ(std::count(newLog.begin(), newLog.end(), '\n'), 4);
  EXPECT_EQ(ReadAll(jsonl).rfind("{\"user\":1,", 0), 0u);

  // A sink that is not closed (a runner that stops early) replaces nothing and leaves nothing.
  const std::string kept = ReadAll(jsonl);
  {
    ResultFileSink sink;
    ASSERT_FALSE(sink.open(log, jsonl));
    sink.recordAnswer(0, Row(9, "LOST|"));
  }
  EXPECT_EQ(ReadAll(jsonl), kept);
  EXPECT_EQ(folder.names(), targets);

  // When the second file cannot be created, the first one's temporary file goes too.
  ResultFileSink sink;
  const std::string missing = folder.file("missing/run.jsonl");
  EXPECT_EQ(sink.open(log, missing).value_or(""),
            "Cannot create \"" + missing + "\": No such file or directory.");
  EXPECT_EQ(folder.names(), targets);
  EXPECT_EQ(ReadAll(log), newLog);
}

TEST(FileReplacement, PermissionsLinksAndTargetsThatCannotBeReplaced) {
  Folder folder;
  const std::vector<ResultRowText> texts = TextOf(Rows(2, 0));
  std::string expectedLog;
  {
    std::ostringstream out;
    WriteResultLog(out, texts);
    expectedLog = out.str();
  }
  auto mode = [](const std::string& path) {
    struct stat s {};
    lstat(path.c_str(), &s);
    return s.st_mode;
  };

  // A replaced file keeps its permissions; a new one gets those the umask allows.
  const std::string kept = folder.write("kept.csv", "old");
  chmod(kept.c_str(), 0640);
  EXPECT_FALSE(ExportResultLog(kept, texts));
  EXPECT_EQ(mode(kept) & 07777, 0640u);
  EXPECT_EQ(ReadAll(kept), expectedLog);
  const mode_t mask = umask(022);
  EXPECT_FALSE(ExportResultLog(folder.file("new.csv"), texts));
  umask(mask);
  EXPECT_EQ(mode(folder.file("new.csv")) & 07777, 0644u);

  // A file made read-only is not replaced behind its owner's back (checked as "nobody", for
  // whom the folder is writable).
  const std::string readOnly = folder.write("read-only.csv", "old");
  chmod(readOnly.c_str(), 0444);
  chmod(folder.path().c_str(), 0777);
  EXPECT_EQ(InChild([&]() -> std::optional<std::string> {
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return "(root)";
              return ExportResultLog(readOnly, texts);
            }),
            "Cannot create \"" + readOnly + "\": Permission denied.");
  EXPECT_EQ(ReadAll(readOnly), "old");

  // A link stays a link; the file it names is replaced.
  const std::string real = folder.write("real.csv", "old");
  const std::string link = folder.file("link.csv");
  ASSERT_EQ(symlink("real.csv", link.c_str()), 0);
  EXPECT_FALSE(ExportResultLog(link, texts));
  EXPECT_TRUE(S_ISLNK(mode(link)));
  EXPECT_EQ(ReadAll(real), expectedLog);

  // A FIFO cannot be replaced: it is written directly and stays a FIFO.
  const std::string fifo = folder.file("pipe.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadAll(fifo); });
  EXPECT_FALSE(ExportResultLog(fifo, texts));
  reader.join();
  EXPECT_EQ(received, expectedLog);
  EXPECT_TRUE(S_ISFIFO(mode(fifo)));

  // Nor is a descriptor of the process (/dev/stdout, or /dev/fd/3 of "3>out.csv"): the file it
  // has open is written, not a new file at its path.
  const int open = ::open(folder.write("descriptor.csv", "old").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_FALSE(ExportResultLog("/dev/fd/" + std::to_string(open), texts));
  std::string written(expectedLog.size() + 8, '\0');
  written.resize(std::size_t(std::max<ssize_t>(0, pread(open, written.data(), written.size(), 0))));
  close(open);
  EXPECT_EQ(written, expectedLog);

  // A folder is not replaced by a file.
  const std::string sub = folder.file("sub");
  std::filesystem::create_directory(sub);
  EXPECT_EQ(ExportResultLog(sub, texts).value_or(""),
            "Cannot create \"" + sub + "\": Is a directory.");
  EXPECT_TRUE(std::filesystem::is_empty(sub));
  EXPECT_EQ(folder.names(), (Names{"kept.csv", "new.csv", "read-only.csv", "real.csv", "link.csv",
                                   "pipe.csv", "descriptor.csv", "sub"}));
}

}  // namespace
}  // namespace corvane
