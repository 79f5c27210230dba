#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "files/ResultLog.h"

namespace corvane {
namespace {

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
  EXPECT_FALSE(SaveRequestFile(path, SaveMode::Requests, Queue({"RATE|A|1", "SHIP|B|2"}), {}));
  const LoadedRequests loaded = LoadRequestFile(path);
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.lines, (std::vector<std::string>{"RATE|A|1", "SHIP|B|2"}));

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
  EXPECT_EQ(JsonLineOf(row),
            "{\"user\":2,\"iteration\":3,\"message\":\"4\",\"status\":2,\"response_time_ms\":47.000,"
            "\"error_code\":\"000\",\"response\":\"A|\\\"q\\\"\\n\\u00e9|\",\"sequence\":7,"
            "\"relative_time\":\"01:02\"}");
  ResultRow queued;
  queued.aborted = true;
  EXPECT_EQ(JsonLineOf(queued),
            "{\"user\":0,\"iteration\":0,\"message\":\"\",\"status\":4,\"response_time_ms\":null,"
            "\"error_code\":\"\",\"response\":\"\",\"sequence\":null,\"relative_time\":\"\"}");
}

}  // namespace
}  // namespace corvane
