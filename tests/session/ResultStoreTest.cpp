#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/ResultRowText.h"
#include "session/ResultStore.h"

namespace corvane {
namespace {

// The answer of the row now at `key`: its own columns with a new record.
ResultRow Answered(const ResultStore& store, std::int64_t key, int status, std::int64_t micros,
                   std::string_view code, std::string response, int relativeSeconds = 0) {
  ResultRow row = store.row(key);
  row.record.status = status;
  row.record.responseMicros = micros;
  row.record.errorCode = ErrorCode(code);
  row.record.response = std::move(response);
  row.record.relativeSeconds = relativeSeconds;
  return row;
}

std::vector<int> Icons(const ResultStore& store) {
  std::vector<int> icons;
  for (const ResultRow& row : store.allRows()) icons.push_back(row.icon());
  return icons;
}

std::vector<int> Iterations(const ResultStore& store) {
  std::vector<int> iterations;
  for (const ResultRow& row : store.allRows()) iterations.push_back(row.iteration);
  return iterations;
}

TEST(ResultStore, KeysArePositionsAndSurviveAReorder) {
  ResultStore store;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(store.addRow(1, k + 1, k + 1), k);
  store.markSent(1, 2);
  store.recordAnswer(2, Answered(store, 2, kStatusAnsweredOk, 4000, "000", "OK|"));
  store.reorder({3, 2, 1, 0});
  const auto rows = store.allRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].iteration, 4);
  EXPECT_EQ(rows[1].record.status, kStatusAnsweredOk);
  EXPECT_EQ(rows[1].record.sequence, 1);
  EXPECT_EQ(rows[1].record.response, "OK|");
  EXPECT_EQ(rows[2].record.messageNumber, 2);
  EXPECT_EQ(rows[2].record.status, kStatusSent);
  // A key now names the row at that position.
  store.markSent(0, 5);
  EXPECT_EQ(store.row(0).iteration, 4);
  EXPECT_EQ(store.row(0).record.messageNumber, 5);

  // Anything but a permutation of every key leaves the order as it is.
  const std::vector<std::vector<std::uint32_t>> notPermutations = {
      {0, 1, 2}, {0, 1, 2, 2}, {0, 1, 2, 4}, {0, 1, 2, 3, 4}, {}};
  for (const auto& order : notPermutations) {
    store.reorder(order);
    EXPECT_EQ(Iterations(store), (std::vector<int>{4, 3, 2, 1})) << order.size();
  }

  // A key past the end adds queued rows up to it, as a lookup always has.
  store.markSent(6, 9);
  EXPECT_EQ(store.size(), 7u);
  EXPECT_EQ(store.row(5).record.status, kStatusQueued);
  EXPECT_EQ(store.row(6).record.status, kStatusSent);
  EXPECT_EQ(store.row(6).record.messageNumber, 9);
  ResultRow late;
  late.record.status = kStatusAnsweredOk;
  late.record.response = "LATE|";
  EXPECT_EQ(store.recordAnswer(9, std::move(late)), 2);
  EXPECT_EQ(store.size(), 10u);
  EXPECT_EQ(store.row(8).record.status, kStatusQueued);
  EXPECT_EQ(store.row(9).record.response, "LATE|");
  // An answer that does not repeat the number its request was sent with keeps it.
  ResultRow answer;
  answer.record.status = kStatusAnsweredError;
  store.recordAnswer(6, std::move(answer));
  EXPECT_EQ(store.row(6).record.messageNumber, 9);
  EXPECT_EQ(store.row(6).record.status, kStatusAnsweredError);
}

TEST(ResultStore, UserRowsAreEveryIterationOfTheRequestsInOrder) {
  ResultStore store;
  const std::vector<QueuedRequest> requests = {{true, 1, "RATE|A|"}, {true, 3, "VOID|B|"}};
  EXPECT_EQ(store.addUserRows(7, 3, requests), 0);
  EXPECT_EQ(store.addUserRows(8, 1, requests), 6);
  const auto rows = store.allRows();
  ASSERT_EQ(rows.size(), 8u);
  const int expected[8][3] = {{7, 1, 1}, {7, 1, 3}, {7, 2, 1}, {7, 2, 3},
                              {7, 3, 1}, {7, 3, 3}, {8, 1, 1}, {8, 1, 3}};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].user, expected[k][0]) << k;
    EXPECT_EQ(rows[k].iteration, expected[k][1]) << k;
    EXPECT_EQ(rows[k].queueNumber, expected[k][2]) << k;
    // A new row is queued and has nothing of an answer yet.
    const ResultRecord& r = rows[k].record;
    EXPECT_EQ(r.status, kStatusQueued);
    EXPECT_EQ(r.responseMicros, -1);
    EXPECT_TRUE(r.errorCode.empty());
    EXPECT_EQ(r.response, "");
    EXPECT_EQ(r.sequence, 0);
    EXPECT_EQ(r.messageNumber, 0);
    EXPECT_EQ(r.relativeSeconds, -1);
  }
}

TEST(ResultStore, RowsKeepEveryFieldAcrossChunks) {
  // Enough rows to fill more than one of the store's blocks of rows.
  constexpr int kRows = 140'000;
  ResultStore store;
  store.addUserRows(1, kRows, {{true, 1, "RATE|"}});
  const struct {
    std::int64_t key;
    int status;
    std::int64_t micros;
    const char* code;
    const char* response;
    int relative;
    int messageNumber;
  } answers[] = {
      {0, kStatusAnsweredOk, 0, "000", "OK|first|", 0, 1},
      {65535, kStatusAnsweredError, 3'000'000'000'000, "5", "ERR|", 59, 2},
      {65536, kStatusAnsweredOk, 1, "50", "OK|", 3601, 3},
      {131071, kStatusAnsweredError, 17, "", "", -3, 4},
      {kRows - 1, kStatusAnsweredOk, 123456, "502", "OK|last|", 12, 5},
  };
  for (const auto& a : answers) {
    store.markSent(a.key, a.messageNumber);
    store.recordAnswer(a.key,
                       Answered(store, a.key, a.status, a.micros, a.code, a.response, a.relative));
  }
  int sequence = 0;
  for (const auto& a : answers) {
    const ResultRow row = store.row(a.key);
    EXPECT_EQ(row.user, 1);
    EXPECT_EQ(row.iteration, a.key + 1);
    EXPECT_EQ(row.queueNumber, 1);
    EXPECT_FALSE(row.aborted);
    EXPECT_EQ(row.record.status, a.status) << a.key;
    EXPECT_EQ(row.record.responseMicros, a.micros) << a.key;
    EXPECT_EQ(row.record.errorCode, a.code) << a.key;
    EXPECT_EQ(row.record.response, a.response) << a.key;
    EXPECT_EQ(row.record.relativeSeconds, a.relative) << a.key;
    EXPECT_EQ(row.record.messageNumber, a.messageNumber) << a.key;
    EXPECT_EQ(row.record.sequence, ++sequence) << a.key;
  }
  // A range across a block boundary reads the same rows one by one; a range past the end is
  // cut short.
  const auto range = store.rows(65534, 4);
  ASSERT_EQ(range.size(), 4u);
  for (std::size_t i = 0; i < range.size(); ++i) {
    EXPECT_EQ(range[i].iteration, 65535 + int(i));
    EXPECT_EQ(range[i].record.response, store.row(65534 + int(i)).record.response);
  }
  EXPECT_EQ(store.rows(kRows - 2, 10).size(), 2u);
  EXPECT_TRUE(store.rows(kRows, 10).empty());
  EXPECT_EQ(store.row(kRows).user, 0);
}

TEST(ResultStore, AbortMarksOnlyRowsThatWereNotAnswered) {
  ResultStore store;
  for (int k = 0; k < 4; ++k) store.addRow(1, 1, 1);
  store.markSent(1, 1);
  store.recordAnswer(2, Answered(store, 2, kStatusAnsweredOk, 10, "000", ""));
  store.recordAnswer(3, Answered(store, 3, kStatusAnsweredError, 10, "502", ""));
  const std::vector<int> unmarked = {kStatusQueued, kStatusSent, kStatusAnsweredOk,
                                     kStatusAnsweredError};
  store.runEnded(false);
  EXPECT_EQ(Icons(store), unmarked);
  store.runEnded(true);
  EXPECT_EQ(Icons(store), (std::vector<int>{kStatusAborted, kStatusAborted, kStatusAnsweredOk,
                                            kStatusAnsweredError}));
  // The records keep their own status under the mark.
  EXPECT_EQ(store.row(0).record.status, kStatusQueued);
  EXPECT_EQ(store.row(1).record.status, kStatusSent);
  store.clearAborted();
  EXPECT_EQ(Icons(store), unmarked);
}

TEST(ResultStore, ConcurrentAnswersGetDistinctConsecutiveSequenceNumbers) {
  ResultStore store;
  constexpr int kThreads = 8, kEach = 500;
  for (int k = 0; k < kThreads * kEach; ++k) store.addRow(1, 1, 1);
  std::vector<int> returned(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &returned, t] {
      for (int i = 0; i < kEach; ++i) {
        ResultRow row;
        row.record.status = kStatusAnsweredOk;
        row.record.response = "OK|";
        returned[t * kEach + i] = store.recordAnswer(t * kEach + i, std::move(row));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> sequences;
  const auto rows = store.allRows();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].record.sequence, returned[k]) << k;
    sequences.push_back(rows[k].record.sequence);
  }
  std::sort(sequences.begin(), sequences.end());
  for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(sequences[i], i + 1);
  store.runStarted();
  EXPECT_EQ(store.recordAnswer(0, ResultRow{}), 1);
  EXPECT_EQ(store.recordAnswer(1, ResultRow{}), 2);
}

TEST(ResultStore, UsersAnsweringAtOnceShareTextsAndReadBackTheirOwn) {
  ResultStore store;
  constexpr int kThreads = 8, kEach = 2000;
  const std::vector<std::string> common = {"OK|CARRIER|ACME|", "OK|CARRIER|ZED|", "ERR|101|",
                                           std::string(3000, 'x'), "OK|"};
  auto expected = [&common](int key) {
    return key % 10 == 0 ? "ERR|unique|" + std::to_string(key) + "|" : common[key % common.size()];
  };
  for (int k = 0; k < kThreads * kEach; ++k) store.addRow(1, 1, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int key = i * kThreads + t;
        ResultRow row;
        row.record.status = key % 10 == 0 ? kStatusAnsweredError : kStatusAnsweredOk;
        row.record.response = expected(key);
        store.recordAnswer(key, std::move(row));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t distinctBytes = 0;
  for (const std::string& text : common) distinctBytes += text.size();
  const auto rows = store.allRows();
  for (int k = 0; k < kThreads * kEach; ++k) {
    ASSERT_EQ(rows[k].record.response, expected(k)) << k;
    if (k % 10 == 0) distinctBytes += rows[k].record.response.size();
  }
  // Each text is counted once, however many rows share it.
  EXPECT_EQ(store.responseBytesKept(), distinctBytes);
  EXPECT_EQ(store.responsesNotKept(), 0u);
}

TEST(ResultStore, ResponseTextsAreKeptWithinTheBudget) {
  EXPECT_EQ(ResultStore().responseBudget(), kDefaultResponseBudget);
  ResultStore store(100);
  for (int k = 0; k < 10; ++k) store.addRow(1, k + 1, 1);
  auto answer = [&store](int key, int status, std::string text) {
    store.recordAnswer(key, Answered(store, key, status, 1000, "000", std::move(text)));
    return store.row(key).record.response;
  };
  const std::string a(40, 'a'), b(50, 'b'), c(20, 'c'), e(30, 'e');
  EXPECT_EQ(answer(0, kStatusAnsweredOk, ""), "");
  EXPECT_EQ(store.responseBytesKept(), 0u);
  EXPECT_EQ(answer(1, kStatusAnsweredOk, a), a);
  EXPECT_EQ(answer(2, kStatusAnsweredOk, a), a);
  EXPECT_EQ(store.responseBytesKept(), 40u);
  EXPECT_EQ(answer(3, kStatusAnsweredOk, b), b);
  EXPECT_EQ(store.responseBytesKept(), 90u);
  // Past the budget a new text is not kept and the row says why...
  EXPECT_EQ(answer(4, kStatusAnsweredOk, c), ResponseNotKeptText(100));
  EXPECT_EQ(store.responsesNotKept(), 1u);
  EXPECT_EQ(store.responseBytesKept(), 90u);
  // ...but an error response is, and a text already kept still costs nothing.
  EXPECT_EQ(answer(5, kStatusAnsweredError, e), e);
  EXPECT_EQ(store.responseBytesKept(), 120u);
  EXPECT_EQ(answer(6, kStatusAnsweredOk, a), a);
  EXPECT_EQ(answer(7, kStatusAnsweredOk, ""), "");
  EXPECT_EQ(store.responseBytesKept(), 120u);
  EXPECT_EQ(store.responsesNotKept(), 1u);

  // A bigger budget keeps new texts again; a row already answered keeps what it says.
  store.setResponseBudget(1000);
  EXPECT_EQ(store.responseBudget(), 1000u);
  EXPECT_EQ(answer(8, kStatusAnsweredOk, c), c);
  EXPECT_EQ(store.row(4).record.response, ResponseNotKeptText(100));
  // A row answered again counts only its latest answer.
  EXPECT_EQ(answer(4, kStatusAnsweredOk, b), b);
  EXPECT_EQ(store.responsesNotKept(), 0u);

  // The whole table is sorted by the texts the rows show, the notice among them.
  store.setResponseBudget(0);
  EXPECT_EQ(answer(9, kStatusAnsweredOk, "zzz"), ResponseNotKeptText(0));
  store.sortBy(ResultColumn::Response, false);
  std::vector<std::string> shown;
  for (const ResultRow& row : store.allRows()) shown.push_back(row.record.response);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(shown.back(), e);

  // A Clear lets the texts go.
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.responseBytesKept(), 0u);
  EXPECT_EQ(store.responsesNotKept(), 0u);
  store.setResponseBudget(100);
  store.addRow(1, 1, 1);
  EXPECT_EQ(answer(0, kStatusAnsweredOk, b), b);
  EXPECT_EQ(store.responseBytesKept(), 50u);
}

TEST(ResultStore, NotKeptTextNamesTheBudgetAndWhatToDo) {
  const struct {
    std::size_t budget;
    const char* size;
  } cases[] = {{kDefaultResponseBudget, "256 MiB"},
               {std::size_t(1) << 30, "1 GiB"},
               {std::size_t(1536) << 10, "1.5 MiB"},
               {100, "100 bytes"}};
  for (const auto& c : cases) {
    const std::string text = ResponseNotKeptText(c.budget);
    EXPECT_NE(text.find(std::string("the ") + c.size + " kept for response texts was used up"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("raise the response budget in Options"), std::string::npos) << text;
  }
}

// A store with rows of every kind a run leaves: unanswered, sent, answered, aborted; many
// ties in every column; texts not kept; times, codes and relative times at their edges.
void FillForSorting(ResultStore& store, int count, std::int64_t timeSpan) {
  const std::int64_t times[] = {-1, 0, 5, 999, 1000, 123456, timeSpan};
  const char* const codes[] = {"", "0", "00", "000", "502", "51", "\xff"};
  const char* const texts[] = {"", "OK|", "OK|A", "ERR|", "a", "OK|ACME|18.40|", "b"};
  const int relatives[] = {-1, -3, 0, 59, 61, 3599, 3600, 3601, 7260, 600};
  store.setResponseBudget(12);
  for (int k = 0; k < count; ++k) store.addRow(1 + k % 3, 1 + k % 4, 1 + (k * 5) % 13);
  for (int k = 0; k < count; ++k) {
    // The message number tags the row; the list's "Msg#" column is the queue number.
    if (k % 11 != 3) store.markSent(k, 1000 + k);
  }
  for (int i = 0; i < count; ++i) {
    const int k = (i * 7) % count;  // answered out of order, so sequences are not the keys
    if (k % 11 == 3 || k % 11 == 5) continue;
    const std::int64_t time =
        times[(k * 3) % 7] + (timeSpan > 100000 ? (k % 5) * (timeSpan / 5) : 0);
    store.recordAnswer(k, Answered(store, k, k % 4 == 0 ? kStatusAnsweredError : kStatusAnsweredOk,
                                   time, codes[k % 7], texts[(k * 5) % 7], relatives[k % 10]));
  }
  store.runEnded(true);
  store.setResponseBudget(kDefaultResponseBudget);
}

std::vector<int> ShownIterations(const ResultStore& store) {
  std::vector<int> iterations;
  for (const ResultRow& row : store.shownRows(0, SIZE_MAX)) iterations.push_back(row.iteration);
  return iterations;
}

// A filter looks at the rows there are once; rows created or answered later are let through as
// they come, and a sort or the end of a run puts them in the list's order.
TEST(ResultStore, FiltersFollowRowsAsTheyAreCreatedAndAnswered) {
  ResultStore store;
  // Queue #1 and #3 are one request type, #2 another; iteration numbers name the rows.
  for (int k = 0; k < 6; ++k) store.addRow(1, k + 1, k % 3 + 1);
  store.recordAnswer(4, Answered(store, 4, kStatusAnsweredError, 900, "502", "ERR|"));

  struct Case {
    RowFilter filter;
    std::vector<int> before;  // shown once set
    std::vector<int> after;   // after two more rows and three more answers
    std::vector<int> ended;   // once the run has ended
  };
  RowFilter errors{RowFilter::Kind::Errors, {}, {}};
  RowFilter type{RowFilter::Kind::QueueNumbers, {1, 3}, {}};
  RowFilter code502{RowFilter::Kind::Code, {}, ErrorCode("502")};
  RowFilter ok{RowFilter::Kind::Code, {}, ErrorCode("000")};
  const std::vector<Case> cases = {
      {errors, {5}, {5, 6, 2}, {2, 5, 6}},
      {type, {1, 3, 4, 6}, {1, 3, 4, 6, 7}, {1, 3, 4, 6, 7}},
      {code502, {5}, {5, 6}, {5, 6}},
      {ok, {}, {3}, {3}},
      {RowFilter{}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    ResultStore s;
    for (int k = 0; k < 6; ++k) s.addRow(1, k + 1, k % 3 + 1);
    s.recordAnswer(4, Answered(s, 4, kStatusAnsweredError, 900, "502", "ERR|"));
    s.setFilter(c.filter);
    EXPECT_EQ(ShownIterations(s), c.before);
    EXPECT_EQ(s.shownSize(), c.before.size());
    s.addRow(1, 7, 1);
    s.addRow(1, 8, 2);
    s.recordAnswer(5, Answered(s, 5, kStatusAnsweredError, 700, "502", "ERR|"));
    s.recordAnswer(1, Answered(s, 1, kStatusAnsweredError, 800, "TMO", ""));
    s.recordAnswer(2, Answered(s, 2, kStatusAnsweredOk, 300, "000", "OK|"));
    EXPECT_EQ(ShownIterations(s), c.after);
    s.runEnded(false);
    EXPECT_EQ(ShownIterations(s), c.ended);
  }

  // The newest answer the filter shows, among the shown rows, for following a run.
  store.setFilter(type);
  store.recordAnswer(3, Answered(store, 3, kStatusAnsweredOk, 100, "000", "OK|"));
  EXPECT_EQ(store.newestShownAnswer(), 2);  // iteration 4 is the third row of #1 and #3
  store.recordAnswer(1, Answered(store, 1, kStatusAnsweredOk, 100, "000", "OK|"));
  EXPECT_EQ(store.newestShownAnswer(), 2);  // #2 is not shown: the newest shown stays
  store.setFilter(errors);
  store.recordAnswer(0, Answered(store, 0, kStatusAnsweredError, 100, "501", "ERR|"));
  EXPECT_EQ(ShownIterations(store), (std::vector<int>{5, 1}));
  EXPECT_EQ(store.newestShownAnswer(), 1);

  // A sort puts the shown rows in the new order; Clear empties them.
  store.sortBy(ResultColumn::Iteration, true);
  EXPECT_EQ(ShownIterations(store), (std::vector<int>{5, 1}));
  store.sortBy(ResultColumn::Iteration, false);
  EXPECT_EQ(ShownIterations(store), (std::vector<int>{1, 5}));
  std::vector<std::int64_t> keys;
  store.shownRows(0, 10, &keys);
  EXPECT_EQ(keys, (std::vector<std::int64_t>{0, 4}));
  store.clear();
  EXPECT_EQ(store.shownSize(), 0u);
  store.addRow(1, 1, 1);
  EXPECT_EQ(store.shownSize(), 0u);
}

TEST(ResultStore, SortByOrdersRowsAsTheListShowsThemAndIsStable) {
  using Less = std::function<bool(const ResultRow&, const ResultRow&)>;
  auto byNumber = [](std::function<std::int64_t(const ResultRow&)> f) -> Less {
    return [f](const ResultRow& a, const ResultRow& b) { return f(a) < f(b); };
  };
  auto byText = [](std::function<std::string(const ResultRowText&)> f) -> Less {
    return [f](const ResultRow& a, const ResultRow& b) { return f(TextOf(a)) < f(TextOf(b)); };
  };
  const struct {
    ResultColumn column;
    Less less;
  } columns[] = {
      {ResultColumn::Icon, byNumber([](const ResultRow& r) { return r.icon(); })},
      {ResultColumn::User, byNumber([](const ResultRow& r) { return r.user; })},
      {ResultColumn::Iteration, byNumber([](const ResultRow& r) { return r.iteration; })},
      {ResultColumn::Message, byNumber([](const ResultRow& r) { return r.queueNumber; })},
      {ResultColumn::Time, byNumber([](const ResultRow& r) { return r.record.responseMicros; })},
      {ResultColumn::Error, byText([](const ResultRowText& t) { return t.error; })},
      {ResultColumn::Response, byText([](const ResultRowText& t) { return t.response; })},
      {ResultColumn::Sequence, byNumber([](const ResultRow& r) { return r.record.sequence; })},
      {ResultColumn::Relative, byText([](const ResultRowText& t) { return t.relative; })},
  };
  const struct {
    int rows;
    std::int64_t timeSpan;
  } stores[] = {
      {70, 20'000'000},               // times of a run
      {5000, std::int64_t(1) << 40},  // times over many bits
      {70, std::int64_t(1) << 62},    // times too far apart to share 64 bits with a position
  };
  for (const auto& s : stores) {
    ResultStore store;
    FillForSorting(store, s.rows, s.timeSpan);
    // Each sort starts from the order the last one left, so equal rows must keep that order.
    for (const bool descending : {true, false}) {
      for (const auto& c : columns) {
        std::vector<ResultRow> expected = store.allRows();
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const ResultRow& a, const ResultRow& b) {
                           return descending ? c.less(b, a) : c.less(a, b);
                         });
        store.sortBy(c.column, descending);
        const auto sorted = store.allRows();
        ASSERT_EQ(sorted.size(), expected.size());
        for (std::size_t k = 0; k < sorted.size(); ++k) {
          ASSERT_EQ(sorted[k].record.messageNumber, expected[k].record.messageNumber)
              << "column " << int(c.column) << (descending ? " descending" : " ascending") << " of "
              << s.rows << " rows, position " << k;
        }
      }
    }
    // Keys are the new positions.
    store.recordAnswer(0, Answered(store, 0, kStatusAnsweredOk, 1, "000", "NEW|"));
    EXPECT_EQ(store.allRows()[0].record.response, "NEW|");
  }
}

}  // namespace
}  // namespace corvane
