// How the results list copes with the rows of a long run: ten million by default, made as a
// run makes them (each user's rows created before it starts, then every row sent and
// answered by users working at once). Prints the memory the store takes, the time of a sort
// by Time and by Response, the time of setting a filter, and the time of a refresh of the rows on
// screen (what every notification of a run costs the window) with all those rows beside ten
// thousand, in a list on screen sized to show about forty rows.
//
//   bench_results_list [USERS [ROWS_PER_USER]]   (default 10,000 × 1,000)
//   run with -platform offscreen, or under X

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session/ResultStore.h"
#include "ui/ResultsModel.h"

using namespace corvane;

namespace {

constexpr int kRequestsPerIteration = 10;
constexpr int kVisibleRows = 40;

// A figure of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 where there is none.
std::size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  }
  return 0;
}

double MiB(std::size_t bytes) {
  return double(bytes) / double(1 << 20);
}

// The responses of a run: a few dozen that most requests get, and errors that each say
// something of their own.
class Responses {
 public:
  Responses() {
    const char* const carriers[] = {"ACME", "ZED", "NORTHWIND", "BLUEJAY", "KESTREL"};
    for (int i = 0; i < 40; ++i) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "ERRCODE|000|CARRIER|%s|SERVICE|%02d|TOTAL_CHARGE|%d.%02d|CURRENCY|USD|"
                    "ZONE|%d|",
                    carriers[i % 5], i, 5 + i * 3, (i * 37) % 100, 1 + i % 8);
      common_.push_back(text);
    }
  }
  const std::string& common(unsigned pick) const { return common_[pick % common_.size()]; }

 private:
  std::vector<std::string> common_;
};

struct Fill {
  double createMs = 0;
  double answerMs = 0;
};

// Creates the rows of `users` users and has them answered by users working on every core.
Fill FillAsARun(ResultStore& store, int users, int rowsPerUser) {
  Fill fill;
  std::vector<QueuedRequest> requests;
  for (int i = 1; i <= kRequestsPerIteration; ++i)
    requests.push_back({true, i, "RATE|CARRIER|ACME|"});
  const int iterations = std::max(1, rowsPerUser / kRequestsPerIteration);
  QElapsedTimer timer;
  timer.start();
  store.runStarted();
  std::vector<std::int64_t> firstKeys(static_cast<std::size_t>(users));
  for (int u = 0; u < users; ++u) firstKeys[u] = store.addUserRows(u + 1, iterations, requests);
  fill.createMs = double(timer.nsecsElapsed()) / 1e6;

  const Responses responses;
  const int rows = iterations * kRequestsPerIteration;
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  timer.restart();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      // Response times of a loaded server: mostly tens of milliseconds, some seconds.
      std::lognormal_distribution<double> millis(3.5, 1.2);
      for (int u = static_cast<int>(t); u < users; u += static_cast<int>(threads)) {
        for (int i = 0; i < rows; ++i) {
          const std::int64_t key = firstKeys[u] + i;
          store.markSent(key, i + 1);
          ResultRow row;
          row.user = u + 1;
          row.iteration = i / kRequestsPerIteration + 1;
          row.queueNumber = i % kRequestsPerIteration + 1;
          ResultRecord& r = row.record;
          const bool error = random() % 100 == 0;
          r.status = error ? kStatusAnsweredError : kStatusAnsweredOk;
          r.responseMicros =
              std::min<std::int64_t>(std::int64_t(millis(random) * 1000), 60'000'000);
          r.errorCode = ErrorCode(error ? "502" : "000");
          r.response = error ? "ERRCODE|502|NO RATE FOR USER " + std::to_string(u + 1) + " ROW " +
                                   std::to_string(i + 1) + "|"
                             : responses.common(random());
          r.messageNumber = i + 1;
          r.relativeSeconds = static_cast<std::int32_t>(std::int64_t(i) * 3000 / rows);
          store.recordAnswer(key, std::move(row));
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  store.runEnded(false);
  fill.answerMs = double(timer.nsecsElapsed()) / 1e6;
  return fill;
}

// A list on screen over a store, sized to show about forty rows.
struct List {
  explicit List(ResultStore& store) : model(store) {
    view.setModel(&model);
    for (int c = 0; c < ui::ResultsModel::kColumnCount; ++c) {
      view.setColumnWidth(c, ui::ResultsModel::columnWidth(c));
    }
    const int rowHeight = view.verticalHeader()->defaultSectionSize();
    view.resize(900, view.horizontalHeader()->sizeHint().height() + kVisibleRows * rowHeight +
                         view.horizontalScrollBar()->sizeHint().height() + 2 * view.frameWidth());
    view.show();
    model.takeNewRows();
    QApplication::processEvents();
  }

  // What the window does on each notification: the rows on screen are read again and drawn.
  void refresh() {
    const int first = std::max(0, view.rowAt(0));
    int last = view.rowAt(view.viewport()->height() - 1);
    if (last < 0) last = model.rowCount() - 1;
    model.refresh(first, last);
    view.viewport()->repaint();
  }

  int visibleRows() const {
    const int first = std::max(0, view.rowAt(0));
    const int last = view.rowAt(view.viewport()->height() - 1);
    return (last < 0 ? model.rowCount() - 1 : last) - first + 1;
  }

  // Milliseconds per refresh over many.
  double timeRefreshes(int count) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) refresh();
    return double(timer.nsecsElapsed()) / 1e6 / count;
  }

  ui::ResultsModel model;
  QTableView view;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<long> numbers;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      ++i;  // a Qt option and its value
    } else {
      numbers.push_back(std::atol(argv[i]));
    }
  }
  const int users = numbers.size() > 0 ? static_cast<int>(numbers[0]) : 10'000;
  const int rowsPerUser = numbers.size() > 1 ? static_cast<int>(numbers[1]) : 1'000;

  const std::size_t residentBefore = StatusBytes("VmRSS");
  ResultStore store;
  const Fill fill = FillAsARun(store, users, rowsPerUser);
  const std::size_t rows = store.size();
  const std::size_t residentAfter = StatusBytes("VmRSS");
  std::printf("filled %zu rows (%d users): rows created in %.0f ms, sent and answered in %.0f ms\n",
              rows, users, fill.createMs, fill.answerMs);
  std::printf("store resident: %.1f MiB, %.1f bytes per row (rows, key index and response texts)\n",
              MiB(residentAfter - residentBefore),
              double(residentAfter - residentBefore) / double(rows));
  std::printf("response texts kept: %.1f MiB of a %.0f MiB budget; responses not kept: %zu\n",
              MiB(store.responseBytesKept()), MiB(store.responseBudget()),
              store.responsesNotKept());
  std::printf("peak resident after the fill (VmHWM): %.1f MiB\n", MiB(StatusBytes("VmHWM")));

  ResultStore smallStore;
  FillAsARun(smallStore, 10, 1'000);
  List small(smallStore);
  List big(store);
  constexpr int kRefreshes = 200;
  std::printf(
      "refresh with repaint, %d rows on screen: %.3f ms with %zu rows, %.3f ms with %zu rows\n",
      big.visibleRows(), big.timeRefreshes(kRefreshes), rows, small.timeRefreshes(kRefreshes),
      smallStore.size());
  big.view.scrollTo(big.model.index(static_cast<int>(rows / 2), 0),
                    QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  std::printf("refresh with repaint in the middle of %zu rows: %.3f ms\n", rows,
              big.timeRefreshes(kRefreshes));

  QElapsedTimer timer;
  // A filter looks at every row once when it is set; the list then shows what it lets through.
  const std::pair<const char*, RowFilter> filters[] = {
      {"errors only", RowFilter{RowFilter::Kind::Errors, {}, {}}},
      {"one request type", RowFilter{RowFilter::Kind::QueueNumbers, {1, 3}, {}}},
      {"one code (000)", RowFilter{RowFilter::Kind::Code, {}, ErrorCode("000")}},
      {"all rows", RowFilter{}}};
  for (const auto& [name, filter] : filters) {
    timer.restart();
    big.model.setFilter(filter);
    big.view.viewport()->repaint();
    std::printf("filter %s over %zu rows: %.0f ms, %d rows shown\n", name, rows,
                double(timer.nsecsElapsed()) / 1e6, big.model.rowCount());
  }
  for (const bool descending : {true, false}) {
    timer.restart();
    big.model.sortBy(ui::ResultsModel::kTime, descending);
    big.view.viewport()->repaint();
    std::printf("sort by Time (%s): %.0f ms\n", descending ? "descending" : "ascending",
                double(timer.nsecsElapsed()) / 1e6);
  }
  std::vector<std::uint32_t> identity(rows);
  for (std::size_t k = 0; k < rows; ++k) identity[k] = static_cast<std::uint32_t>(k);
  timer.restart();
  store.reorder(identity);
  std::printf("rewriting the store in a new order, alone: %.0f ms\n",
              double(timer.nsecsElapsed()) / 1e6);
  std::vector<std::uint32_t>().swap(identity);
  for (const bool descending : {true, false}) {
    timer.restart();
    big.model.sortBy(ui::ResultsModel::kResponse, descending);
    big.view.viewport()->repaint();
    std::printf("sort by Response (%s): %.0f ms\n", descending ? "descending" : "ascending",
                double(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("peak resident (VmHWM): %.1f MiB\n", MiB(StatusBytes("VmHWM")));
  return 0;
}
