#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "FilesTestSupport.h"
#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"

namespace corvane {
namespace {

using test::Folder;
using test::WaitFor;

std::vector<QueuedRequest> Queue(std::vector<std::string> messages) {
  std::vector<QueuedRequest> queue;
  for (auto& m : messages) queue.push_back({false, static_cast<int>(queue.size() + 1), m});
  return queue;
}

ResultRowText Result(std::string user, std::string number, std::string response) {
  return ResultRowText{user, "1", number, "0.047 S", "000", response, "1", "00:05"};
}

std::string Write(SaveMode mode, const std::vector<QueuedRequest>& queue,
                  const std::vector<ResultRowText>& results) {
  std::ostringstream out;
  WriteRequestFile(out, mode, queue, results);
  return out.str();
}

TEST(RequestFile, SaveModes) {
  const auto queue = Queue({"RATE|A|1", "SHIP|B|2"});
  EXPECT_EQ(Write(SaveMode::Requests, queue, {}), "RATE|A|1\r\nSHIP|B|2\r\n");
  const std::vector<ResultRowText> results = {Result("1", "2", "OK|"), Result("2", "1", "X|Y|"),
                                              Result("3", "7", "lost")};
  EXPECT_EQ(Write(SaveMode::Results, queue, results), "OK|\r\nX|Y|\r\nlost\r\n");
  EXPECT_EQ(Write(SaveMode::Both, queue, results),
            "RATE|A|1\r\n"
            "USER # 2 Iteration # 1 ResponseTime : 0.047 S Response : X|Y|\r\n"
            "SHIP|B|2\r\n"
            "USER # 1 Iteration # 1 ResponseTime : 0.047 S Response : OK|\r\n");
  EXPECT_EQ(Write(SaveMode::Both, queue, {}), Write(SaveMode::Requests, queue, {}));
}

TEST(RequestFile, NothingToSaveMessages) {
  EXPECT_EQ(NothingToSave(SaveMode::Requests, 0, 5), kNoRequestToSaveText);
  EXPECT_EQ(NothingToSave(SaveMode::Both, 0, 5), kNoRequestToSaveText);
  EXPECT_EQ(NothingToSave(SaveMode::Results, 3, 0), kNoResultToSaveText);
  EXPECT_FALSE(NothingToSave(SaveMode::Results, 0, 1).has_value());
}

TEST(RequestFile, ReadingAcceptsRequestLinesOnly) {
  const struct {
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"RATE|A|1\r\nSHIP|B|2\r\n", {"RATE|A|1", "SHIP|B|2"}},
      {"RATE|A|1\nSHIP|B|2", {"RATE|A|1", "SHIP|B|2"}},
      {"RATE|A|1\r\r\nSHIP|B|2\r\n", {"RATE|A|1", "SHIP|B|2"}},
      {"|A|1\nRATE\nRATE|ERRCODE|000\n\n OK|\n", {" OK|"}},
      {"OK|\r\nUSER # 1 Iteration # 1 ResponseTime : 0.047 S Response : OK|\r\n",
       {"OK|", "USER # 1 Iteration # 1 ResponseTime : 0.047 S Response : OK|"}},
      {"USER # 1 Iteration # 1 ResponseTime : 0.047 S Response : ERRCODE|000|\r\n", {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.file);
    EXPECT_EQ(ReadRequestLines(in), c.lines) << c.file;
  }
}

TEST(RequestFile, CrLfAndCrLfEachEndALine) {
  const struct {
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"RATE|A|1\rSHIP|B|2\r", {"RATE|A|1", "SHIP|B|2"}},
      {"RATE|A|1\rSHIP|B|2", {"RATE|A|1", "SHIP|B|2"}},
      {"RATE|A|1\r\nSHIP|B|2\nVOID|C|3\rTRACK|D|4",
       {"RATE|A|1", "SHIP|B|2", "VOID|C|3", "TRACK|D|4"}},
      {"RATE|A|1\n\rSHIP|B|2\n\r", {"RATE|A|1", "SHIP|B|2"}},
      {"\r\r\n\n\rRATE|A|1\r\r", {"RATE|A|1"}},
      {"RATE|A|1", {"RATE|A|1"}},
      {"", {}},
  };
  Folder folder;
  for (const auto& c : cases) {
    std::istringstream in(c.file);
    EXPECT_EQ(ReadRequestLines(in), c.lines) << testing::PrintToString(c.file);
    const LoadedRequests loaded = LoadRequestFile(folder.write("lines.msg", c.file));
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.lines, c.lines) << testing::PrintToString(c.file);
  }
}

TEST(RequestFile, LimitsEndTheLoadOfAFileThatNeverEnds) {
  Folder folder;
  // 19 bytes in three request lines; the third is the longest, 6 bytes.
  const std::string three = folder.write("three.msg", "A|1\r\nB|22\r\nC|4444\r\n");
  const struct {
    std::string path;
    RequestFileLimits limits;
    std::string problem;  // empty when the file loads
  } cases[] = {
      {"/dev/zero", {1 << 20, 2 << 20, 10}, "it is larger than 1 MiB"},
      {"/dev/zero", {4 << 20, 1 << 16, 10}, "line 1 is longer than 65,536 bytes"},
      {three, {19, 6, 3}, ""},
      {three, {18, 6, 3}, "it is larger than 18 bytes"},
      {three, {19, 5, 3}, "line 3 is longer than 5 bytes"},
      {three, {19, 6, 2}, "it holds more than 2 request lines"},
  };
  for (const auto& c : cases) {
    const LoadedRequests loaded = LoadRequestFile(c.path, nullptr, c.limits);
    if (c.problem.empty()) {
      EXPECT_FALSE(loaded.error) << *loaded.error;
      EXPECT_EQ(loaded.lines, (std::vector<std::string>{"A|1", "B|22", "C|4444"}));
    } else {
      EXPECT_EQ(loaded.error.value_or("loaded"),
                "Cannot load \"" + c.path + "\": " + c.problem + ".");
      EXPECT_TRUE(loaded.lines.empty());
      EXPECT_FALSE(loaded.stopped);
    }
  }
}

TEST(RequestFile, DefaultLimitsAreTheDocumentedOnes) {
  const RequestFileLimits limits;
  std::ifstream file(CORVANE_SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), {});
  for (const std::string& figure :
       {ByteCountText(limits.bytes) + " in all", ByteCountText(limits.lineBytes) + " in one line",
        GroupedNumber(limits.requestLines) + " request lines"}) {
    EXPECT_NE(readme.find(figure), std::string::npos) << figure;
  }
  EXPECT_EQ(ByteCountText(limits.bytes), "512 MiB");
  EXPECT_EQ(ByteCountText(limits.lineBytes), "128 MiB");

  // The line limit at work: a million request lines load, one more does not.
  Folder folder;
  std::string lines;
  for (std::size_t i = 0; i < limits.requestLines; ++i) lines += "A|\n";
  const LoadedRequests most = LoadRequestFile(folder.write("most.msg", lines));
  EXPECT_FALSE(most.error);
  EXPECT_EQ(most.lines.size(), limits.requestLines);
  const std::string tooMany = folder.write("too-many.msg", lines + "B|\n");
  EXPECT_EQ(LoadRequestFile(tooMany).error.value_or("loaded"),
            "Cannot load \"" + tooMany + "\": it holds more than 1,000,000 request lines.");
}

// Whether this process has the file open.
bool OpenHere(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  }
  return false;
}

TEST(RequestFile, StopEndsTheLoadOfAFifoThatNeverEnds) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);  // the writer outlives the load
  enum class Writer { KeepsWriting, FallsSilent, NeverComes };
  for (const Writer mode : {Writer::KeepsWriting, Writer::FallsSilent, Writer::NeverComes}) {
    Folder folder;
    const std::string path = folder.file("endless.msg");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> stop{false}, writerDone{false};
    std::atomic<int> written{0};
    std::thread writer;
    if (mode != Writer::NeverComes) {
      writer = std::thread([&] {
        int fd = -1;
        while (fd < 0 && !writerDone) {  // ENXIO until the load has opened the FIFO
          fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string line = "RATE|A|1\r\n";
        do {
          if (::write(fd, line.data(), line.size()) == ssize_t(line.size())) ++written;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (mode == Writer::KeepsWriting && !writerDone);
        writerDone.wait(false);  // the FIFO stays open until the test is done with the load
        if (fd >= 0) ::close(fd);
      });
    }
    auto load = std::async(std::launch::async, [&] { return LoadRequestFile(path, &stop); });
    // The load is under way: it has the FIFO open (before that, no writer can open it), and
    // lines are coming in.
    const bool underWay = WaitFor([&] {
      if (mode == Writer::NeverComes) return OpenHere(path);
      return written >= (mode == Writer::KeepsWriting ? 5 : 1);
    });
    EXPECT_TRUE(underWay);
    EXPECT_EQ(load.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    stop = true;
    const bool ended = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    writerDone = true;
    writerDone.notify_all();
    if (writer.joinable()) writer.join();
    if (!ended) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // an end, to fail, not hang
    ASSERT_TRUE(ended) << static_cast<int>(mode);
    const LoadedRequests loaded = load.get();
    EXPECT_TRUE(loaded.stopped);
    EXPECT_EQ(loaded.error.value_or(""), "Loading \"" + path + "\" was stopped.");
    EXPECT_TRUE(loaded.lines.empty());
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(RequestFile, LongLinesLoadWhole) {
  const std::string longLine = "RATE|" + std::string(25000 - 5, 'x');
  const std::string nearBuffer = "RATE|" + std::string(9998 - 5, 'y');
  std::istringstream in(longLine + "\r\n" + nearBuffer + "\r\nSHIP|Z|\r\n");
  const auto lines = ReadRequestLines(in);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 25000u);
  EXPECT_EQ(lines[1].size(), 9998u);
  EXPECT_EQ(lines[2], "SHIP|Z|");
}

TEST(RequestFile, SaveAndLoadThroughFiles) {
  const auto dir = std::filesystem::temp_directory_path() / "corvane-files-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "queue.msg").string();
  // Placeholders of a data file are text like any other.
  EXPECT_FALSE(SaveRequestFile(path, SaveMode::Requests,
                               Queue({"RATE|A|1", "SHIP|B|2", "SHIP|NAME|${NAME}|"}), {}));
  const LoadedRequests loaded = LoadRequestFile(path);
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.lines, (std::vector<std::string>{"RATE|A|1", "SHIP|B|2", "SHIP|NAME|${NAME}|"}));

  // A file that cannot be created or opened is reported with its name and the reason.
  const std::string unwritable = (dir / "no-such-folder" / "queue.msg").string();
  const auto error = SaveRequestFile(unwritable, SaveMode::Requests, Queue({"A|"}), {});
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(unwritable), std::string::npos);
  EXPECT_NE(error->find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(LoadRequestFile(unwritable).error);
  EXPECT_TRUE(ExportResultLog(unwritable, {}).has_value());
  std::filesystem::remove_all(dir);
}

TEST(ResultLog, LayoutAndQuoting) {
  std::vector<ResultRowText> rows = {
      {"1", "2", "3", "0.047 S", "000", "ERRCODE|000|A,B\r\n", "14", "00:05"},
      {"2", "1", "1", "", "", "", "", ""},
      {"3", "1", "1", "0.002 S", "5,\"", "", "2", "00:00"},
  };
  std::ostringstream out;
  WriteResultLog(out, rows);
  EXPECT_EQ(out.str(),
            "Status,User,Iteration,Message,Time,Error,Response,Sequence,Relative\r\n"
            ",1,2,3,0.047 S,000,,14,00:05\r\n"
            ",2,1,1,,,,,\r\n"
            ",3,1,1,0.002 S,\"5,\"\"\",,2,00:00\r\n");
}

TEST(ResultJsonLines, OneObjectPerRowWithEveryField) {
  ResultRow row;
  row.user = 2;
  row.iteration = 3;
  row.queueNumber = 4;
  row.record.status = kStatusAnsweredOk;
  row.record.responseMicros = 47'000;
  row.record.errorCode = ErrorCode("000");
  row.record.response = "A|\"q\"\n\xe9|";
  row.record.sequence = 7;
  row.record.messageNumber = 4;
  row.record.relativeSeconds = 62;
  EXPECT_EQ(
      JsonLineOf(row),
      "{\"user\":2,\"iteration\":3,\"message\":\"4\",\"status\":2,\"response_time_ms\":47.000,"
      "\"error_code\":\"000\",\"response\":\"A|\\\"q\\\"\\n\\u00e9|\",\"sequence\":7,"
      "\"relative_time\":\"01:02\"}");
  ResultRow queued;
  queued.aborted = true;
  EXPECT_EQ(JsonLineOf(queued),
            "{\"user\":0,\"iteration\":0,\"message\":\"\",\"status\":4,\"response_time_ms\":null,"
            "\"error_code\":\"\",\"response\":\"\",\"sequence\":null,\"relative_time\":\"\"}");
}

TEST(ResultJsonLines, Utf8GoesThroughAndOtherBytesAreEscapedAsLatin1) {
  const struct {
    std::string text;
    std::string json;  // without the quotes around it
  } cases[] = {
      {"plain |text| ~", "plain |text| ~"},
      {"\xc3\xa9", "\xc3\xa9"},                  // U+00E9, two bytes
      {"\xe2\x82\xac", "\xe2\x82\xac"},          // U+20AC, three bytes
      {"\xf0\x9f\x93\xa6", "\xf0\x9f\x93\xa6"},  // U+1F4E6, four bytes
      {"\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xc0\xaf", "\\u00c0\\u00af"},  // overlong forms
      {"\xc1\xbf", "\\u00c1\\u00bf"},
      {"\xe0\x80\xaf", "\\u00e0\\u0080\\u00af"},
      {"\xf0\x80\x80\xaf", "\\u00f0\\u0080\\u0080\\u00af"},
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},             // surrogate U+D800
      {"\xed\xbf\xbf", "\\u00ed\\u00bf\\u00bf"},             // surrogate U+DFFF
      {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
      {"\xe2\x82", "\\u00e2\\u0082"},                        // cut at the end
      {"\xe2\x82"
       "A\xc3\xa9",
       "\\u00e2\\u0082"
       "A\xc3\xa9"},  // cut, then text
      {"\xf0\x9f\x93\xc3\xa9", "\\u00f0\\u009f\\u0093\xc3\xa9"},
      {"\x80\xbf"
       "a",
       "\\u0080\\u00bf"
       "a"},  // lone continuation bytes
      {"\xf5\xf8\xfe\xff", "\\u00f5\\u00f8\\u00fe\\u00ff"},
      {"\xe9", "\\u00e9"},  // a Latin-1 byte alone
      {"\x7f", "\\u007f"},  // DEL
      {std::string("\x01\x1f\"\\\n\r\t\0", 8), "\\u0001\\u001f\\\"\\\\\\n\\r\\t\\u0000"},
      {"\xc2\x85\xc2\x9f", "\\u0085\\u009f"},          // C1 controls
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},  // line, paragraph separator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonString(c.text), "\"" + c.json + "\"") << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace corvane
