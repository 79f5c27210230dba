#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/DataFeed.h"

namespace corvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A folder of the test's own under /tmp, removed with what it holds.
class DataFeedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  std::string folder_;
};

std::vector<QueuedRequest> Queue(const std::vector<std::string>& messages) {
  std::vector<QueuedRequest> queue;
  for (const std::string& message : messages) {
    queue.push_back(QueuedRequest{true, static_cast<int>(queue.size()) + 1, message});
  }
  return queue;
}

DataTable Table(const std::string& text) {
  LoadedDataTable loaded = ParseDataTable(text, "data.csv");
  EXPECT_TRUE(loaded.table) << loaded.error;
  return loaded.table ? *loaded.table : DataTable{};
}

std::unique_ptr<DataFeed> Feed(const std::vector<std::string>& messages, const std::string& csv,
                               DataOrder order, bool wrap) {
  PreparedDataFeed prepared = PrepareDataFeed(Queue(messages), Table(csv), order, wrap);
  EXPECT_EQ(prepared.error, "");
  return std::move(prepared.feed);
}

// Rows taken one after another with one cursor until `count` or the rows run out (-1 marks
// that).
std::vector<long> Take(DataFeed& feed, DataCursor& cursor, int count) {
  std::vector<long> rows;
  for (int i = 0; i < count; ++i) {
    const auto row = feed.nextRow(cursor);
    rows.push_back(row ? static_cast<long>(*row) : -1);
    if (!row) break;
  }
  return rows;
}

TEST_F(DataFeedFiles, CsvAsSpreadsheetsWriteIt) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> columns;
    Rows rows;
    std::vector<std::size_t> lines;
  } cases[] = {
      {"plain", "A,B\n1,2\n3,4\n", {"A", "B"}, {{"1", "2"}, {"3", "4"}}, {2, 3}},
      {"quoted comma",
       "CONSIGNEE,CITY\n\"Smith, J\",Leeds\n",
       {"CONSIGNEE", "CITY"},
       {{"Smith, J", "Leeds"}},
       {2}},
      {"doubled quotes",
       "NOTE\n\"a \"\"quoted\"\" word\"\n",
       {"NOTE"},
       {{"a \"quoted\" word"}},
       {2}},
      {"line break in a value",
       "ID,ADDRESS\n1,\"1 Dock Rd\nHull\"\n2,\"x\r\ny\"\n3,z\n",
       {"ID", "ADDRESS"},
       {{"1", "1 Dock Rd\nHull"}, {"2", "x\r\ny"}, {"3", "z"}},
       {2, 4, 6}},
      {"CR LF", "A,B\r\n1,2\r\n\"3\",4\r\n", {"A", "B"}, {{"1", "2"}, {"3", "4"}}, {2, 3}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "A,B\n1,2\n",
       {"A", "B"},
       {{"1", "2"}},
       {2}},
      {"no final line break", "A,B\n1,2", {"A", "B"}, {{"1", "2"}}, {2}},
      {"no final line break after CR", "A,B\r\n1,2\r", {"A", "B"}, {{"1", "2"}}, {2}},
      {"blank lines at the end", "A\n1\n\n\r\n\n", {"A"}, {{"1"}}, {2}},
      {"empty values",
       "A,B,C\n,,\n\"\",x,\n",
       {"A", "B", "C"},
       {{"", "", ""}, {"", "x", ""}},
       {2, 3}},
      {"a last row of one empty quoted value", "A\n1\n\"\"\n", {"A"}, {{"1"}, {""}}, {2, 3}},
      {"quote inside an unquoted value", "A\n5\" reel\n", {"A"}, {{"5\" reel"}}, {2}},
      {"spaces kept", "A, B\n x ,y\n", {"A", " B"}, {{" x ", "y"}}, {2}},
  };
  for (const auto& c : cases) {
    const LoadedDataTable loaded = LoadDataTable(write("data.csv", c.text));
    ASSERT_TRUE(loaded.table) << c.what << ": " << loaded.error;
    EXPECT_EQ(loaded.table->columns, c.columns) << c.what;
    EXPECT_EQ(loaded.table->rows, c.rows) << c.what;
    EXPECT_EQ(loaded.table->lines, c.lines) << c.what;
  }
}

TEST_F(DataFeedFiles, BadFilesAreRefusedNamingTheLine) {
  const struct {
    const char* what;
    std::string text;
    std::string error;  // after "the data file PATH"
  } cases[] = {
      {"short row", "A,B,C\n1,2,3\n4,5\n", ", line 3 has 2 values, but the header names 3 columns"},
      {"long row", "A\n1\n2,3\n", ", line 3 has 2 values, but the header names 1 column"},
      {"short row after a value of two lines", "A,B\n1,\"x\ny\"\n2\n",
       ", line 4 has 1 value, but the header names 2 columns"},
      {"blank line between rows", "A,B\n1,2\n\n3,4\n",
       ", line 3 is blank, but the header names 2 columns"},
      {"unterminated quote", "A,B\n1,2\n3,\"open\n4,5\n",
       ", line 3: a quoted value begins here and its closing quote never comes"},
      {"text after a closing quote", "A,B\n1,2\n\"x\"y,2\n",
       ", line 3: text follows the closing quote of a value; a quote inside a quoted value is "
       "written twice (\"\")"},
      {"duplicate column", "ID,NAME,ID\n1,2,3\n",
       ", line 1: the column ID is named twice (columns 1 and 3)"},
      {"empty column name", "A,,C\n1,2,3\n", ", line 1: column 2 has no name"},
      {"header only", "A,B\n", " has no rows under its header"},
      {"header and blank lines", "A,B\r\n\r\n\n", " has no rows under its header"},
      {"empty", "", " is empty: its first line must name the columns"},
      {"byte order mark and blank lines", "\xEF\xBB\xBF\n\n",
       " is empty: its first line must name the columns"},
  };
  for (const auto& c : cases) {
    const std::string path = write("bad.csv", c.text);
    const LoadedDataTable loaded = LoadDataTable(path);
    EXPECT_FALSE(loaded.table) << c.what;
    EXPECT_EQ(loaded.error, "the data file " + path + c.error) << c.what;
  }
}

TEST_F(DataFeedFiles, UnreadableFileSaysThePathAndWhy) {
  const std::string missing = folder_ + "/missing.csv";
  EXPECT_EQ(LoadDataTable(missing).error,
            "cannot read the data file " + missing + ": No such file or directory");
  EXPECT_EQ(LoadDataTable(folder_).error,
            "cannot read the data file " + folder_ + ": Is a directory");
}

TEST(DataFeedPrepare, PlaceholdersAreCheckedBeforeTheRun) {
  const std::string csv = "A,B\n1,2\n";
  const struct {
    const char* what;
    std::vector<std::string> queue;
    std::optional<std::string> csv;
    std::string error;
  } cases[] = {
      {"missing column",
       {"RATE|A|${A}|", "RATE|B|${B}|", "SHIP|CONSIGNEE|${CONSIGNEE}|"},
       csv,
       "request #3 uses ${CONSIGNEE}, but data.csv has no column CONSIGNEE; its columns are: A, "
       "B"},
      {"names are case-sensitive",
       {"RATE|A|${a}|"},
       csv,
       "request #1 uses ${a}, but data.csv has no column a; its columns are: A, B"},
      {"no data file",
       {"RATE|CARRIER|ACME|", "RATE|CARRIER|${X}|"},
       std::nullopt,
       "request #2 uses ${X}, but the run has no data file"},
      {"\"|\" in a used value",
       {"SHIP|NOTE|${NOTE}|"},
       "ID,NOTE\n1,ok\n2,\"fragile\nhandle|care\"\n",
       "the data file data.csv, line 3, column NOTE: the value holds \"|\", which would change "
       "the elements of the requests it fills; take the \"|\" out of the value"},
      {"\"|\" in a column no request uses", {"SHIP|ID|${ID}|"}, "ID,NOTE\n1,a|b\n", ""},
      {"unclosed \"${\" with no data file", {"RATE|NOTE|${NOTE|", "a}${"}, std::nullopt, ""},
      {"\"${}\" with no data file", {"RATE|NOTE|${}|"}, std::nullopt, ""},
      {"data file that no request uses", {"RATE|CARRIER|ACME|"}, csv, ""},
  };
  for (const auto& c : cases) {
    std::optional<DataTable> table;
    if (c.csv) table = Table(*c.csv);
    const PreparedDataFeed prepared =
        PrepareDataFeed(Queue(c.queue), std::move(table), DataOrder::Shared, false);
    EXPECT_EQ(prepared.error, c.error) << c.what;
    EXPECT_EQ(prepared.feed == nullptr, !c.error.empty()) << c.what;
  }
}

TEST(DataFeedFill, EveryPlaceholderOfARequestTakesTheSameRow) {
  const std::vector<std::string> queue = {
      "RATE|CARRIER|${CARRIER}|SERVICE|${SERVICE}|",
      "TRACK|ID|7|${|",
      "${CARRIER}${CARRIER}",
      "x ${CARRIER ${SERVICE}} ${}",
  };
  const auto feed = Feed(queue, "CARRIER,SERVICE\nACME,GROUND\n\"Blue, Ltd\",\"2 \"\"DAY\"\"\"\n",
                         DataOrder::Shared, false);
  ASSERT_TRUE(feed);
  EXPECT_TRUE(feed->anyUses());
  EXPECT_EQ(feed->rowCount(), 2u);
  const struct {
    std::size_t request, row;
    std::string text;
  } cases[] = {
      {0, 0, "RATE|CARRIER|ACME|SERVICE|GROUND|"},
      {0, 1, "RATE|CARRIER|Blue, Ltd|SERVICE|2 \"DAY\"|"},
      {1, 1, "TRACK|ID|7|${|"},
      {2, 1, "Blue, LtdBlue, Ltd"},
      {3, 0, "x ${CARRIER GROUND} ${}"},
  };
  std::string out;
  out.reserve(256);
  const char* const buffer = out.data();
  for (const auto& c : cases) {
    EXPECT_EQ(feed->uses(c.request), c.request != 1) << c.request;
    feed->fill(c.request, c.row, out);
    EXPECT_EQ(out, c.text) << c.request << "/" << c.row;
  }
  EXPECT_EQ(out.data(), buffer) << "fill must write into the string it is given";

  // Without a data file every request is its own text.
  const PreparedDataFeed plain =
      PrepareDataFeed(Queue({"RATE|A|${A|"}), std::nullopt, DataOrder::Shared, false);
  ASSERT_TRUE(plain.feed);
  EXPECT_FALSE(plain.feed->anyUses());
  plain.feed->fill(0, 0, out);
  EXPECT_EQ(out, "RATE|A|${A|");
  DataCursor cursor;
  EXPECT_EQ(plain.feed->nextRow(cursor), std::nullopt);
}

const char* const kThreeRows = "ID\n1\n2\n3\n";

TEST(DataFeedOrder, SharedHandsEachRowOutOnceToAllUsers) {
  auto feed = Feed({"RATE|${ID}|"}, kThreeRows, DataOrder::Shared, false);
  DataCursor first, second;
  EXPECT_EQ(Take(*feed, first, 1), std::vector<long>{0});
  EXPECT_EQ(Take(*feed, second, 1), std::vector<long>{1});
  EXPECT_EQ(Take(*feed, first, 5), (std::vector<long>{2, -1}));
  EXPECT_EQ(Take(*feed, second, 1), std::vector<long>{-1});
  EXPECT_EQ(feed->exhaustedText(),
            "the data file data.csv ran out of rows after 3 rows (shared by every user); the run "
            "stopped there; ask for wrapping to start them again");

  auto wrapped = Feed({"RATE|${ID}|"}, kThreeRows, DataOrder::Shared, true);
  EXPECT_EQ(Take(*wrapped, first, 4), (std::vector<long>{0, 1, 2, 0}));
  EXPECT_EQ(Take(*wrapped, second, 3), (std::vector<long>{1, 2, 0}));
}

TEST(DataFeedOrder, PerUserWalksTheRowsForEachUser) {
  auto feed = Feed({"RATE|${ID}|"}, kThreeRows, DataOrder::PerUser, false);
  DataCursor first = StartDataCursor(1, 7), second = StartDataCursor(2, 7);
  EXPECT_EQ(Take(*feed, first, 2), (std::vector<long>{0, 1}));
  EXPECT_EQ(Take(*feed, second, 1), std::vector<long>{0});
  EXPECT_EQ(Take(*feed, first, 5), (std::vector<long>{2, -1}));
  EXPECT_EQ(Take(*feed, second, 5), (std::vector<long>{1, 2, -1}));
  EXPECT_EQ(feed->exhaustedText(),
            "the data file data.csv ran out of rows after 3 rows (each user takes every row in "
            "turn); each user stopped there; ask for wrapping to start them again");

  auto wrapped = Feed({"RATE|${ID}|"}, kThreeRows, DataOrder::PerUser, true);
  DataCursor third;
  EXPECT_EQ(Take(*wrapped, third, 7), (std::vector<long>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(Take(*wrapped, second, 2), (std::vector<long>{0, 1}));

  auto one = Feed({"RATE|${ID}|"}, "ID\n1\n", DataOrder::PerUser, false);
  DataCursor fourth;
  EXPECT_EQ(Take(*one, fourth, 2), (std::vector<long>{0, -1}));
  EXPECT_NE(one->exhaustedText().find("after 1 row ("), std::string::npos);
}

TEST(DataFeedOrder, RandomIsUniformAndRepeatsWithItsSeed) {
  auto feed = Feed({"RATE|${ID}|"}, "ID\n1\n2\n3\n4\n5\n", DataOrder::Random, false);
  const auto draws = [&](std::uint64_t user, std::uint64_t seed) {
    DataCursor cursor = StartDataCursor(user, seed);
    return Take(*feed, cursor, 50'000);
  };
  const std::vector<long> drawn = draws(1, 42);
  ASSERT_EQ(drawn.size(), 50'000u) << "the random order never runs out";
  std::vector<int> counts(5, 0);
  for (long row : drawn) {
    ASSERT_TRUE(row >= 0 && row < 5) << row;
    ++counts[static_cast<std::size_t>(row)];
  }
  // 10,000 expected each; the standard deviation is about 90, and the draws are fixed by the
  // seed, so this bound only fails on a biased or broken generator.
  for (int count : counts) EXPECT_NEAR(count, 10'000, 500);

  EXPECT_EQ(draws(1, 42), drawn);
  EXPECT_NE(draws(2, 42), drawn);
  EXPECT_NE(draws(1, 43), drawn);
}

TEST(DataFeedOrder, SharedRowsAcrossThreadsAreTakenExactlyOnce) {
  std::string csv = "ID\n";
  for (int row = 0; row < 1000; ++row) csv += std::to_string(row) + "\n";
  constexpr int kThreads = 4;

  // Without wrapping: every row once, then none for anybody.
  {
    auto feed = Feed({"RATE|${ID}|"}, csv, DataOrder::Shared, false);
    std::vector<std::vector<long>> taken(kThreads);
    {
      std::vector<std::jthread> users;
      for (int t = 0; t < kThreads; ++t) {
        users.emplace_back([&, t] {
          DataCursor cursor;
          taken[t] = Take(*feed, cursor, 2000);
        });
      }
    }
    std::vector<long> all;
    for (std::vector<long>& rows : taken) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back(), -1) << "every user ends on running out";
      all.insert(all.end(), rows.begin(), rows.end() - 1);
    }
    std::sort(all.begin(), all.end());
    std::vector<long> expected(1000);
    for (long row = 0; row < 1000; ++row) expected[static_cast<std::size_t>(row)] = row;
    EXPECT_EQ(all, expected);
  }

  // With wrapping: 10,000 takes give each of the 1,000 rows exactly ten times.
  {
    auto feed = Feed({"RATE|${ID}|"}, csv, DataOrder::Shared, true);
    std::vector<std::vector<long>> taken(kThreads);
    {
      std::vector<std::jthread> users;
      for (int t = 0; t < kThreads; ++t) {
        users.emplace_back([&, t] {
          DataCursor cursor;
          taken[t] = Take(*feed, cursor, 2500);
        });
      }
    }
    std::vector<int> counts(1000, 0);
    for (const std::vector<long>& rows : taken) {
      for (long row : rows) {
        ASSERT_GE(row, 0);
        ++counts[static_cast<std::size_t>(row)];
      }
    }
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 10), 1000);
  }
}

}  // namespace
}  // namespace corvane
