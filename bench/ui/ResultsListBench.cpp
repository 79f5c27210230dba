// How the results list copes with a million rows: the time of a refresh (what every
// notification of a run costs the window) and of a sort by Time, with the list on screen.
//
//   bench_results_list [ROWS]   (default 1,000,000; run with -platform offscreen or under X)

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <random>

#include "ui/ResultsModel.h"
#include "ui/TrovikDlg.h"

using namespace corvane;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const long rows = argc > 1 && argv[argc - 1][0] != '-' ? std::atol(argv[argc - 1]) : 1'000'000;

  ui::CTrovikDlg window;
  window.startupTips = false;
  ResultStore& store = window.controller().resultStore();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> millis(1, 20000);
  QElapsedTimer fill;
  fill.start();
  store.reserve(static_cast<std::size_t>(rows));
  for (long k = 0; k < rows; ++k) {
    const int key = store.addRow(static_cast<int>(k / 100 + 1), static_cast<int>(k % 100 + 1), "1");
    char time[32];
    std::snprintf(time, sizeof time, "%5.3f S", millis(random) / 1000.0);
    store.recordAnswer(key, Answer{kStatusAnsweredOk, time, "000",
                                   "ERRCODE|000|CARRIER|ACME|TOTAL_CHARGE|18.40|", "00:01"});
  }
  std::printf("filled %ld rows in %.0f ms\n", rows, double(fill.elapsed()));

  window.show();
  window.resultRowsAdded();
  app.processEvents();

  QElapsedTimer timer;
  constexpr int kRefreshes = 200;
  timer.start();
  for (int i = 0; i < kRefreshes; ++i) {
    window.refreshResults();
    window.resultsList()->viewport()->repaint();
  }
  std::printf("refresh with repaint: %.3f ms each (%d refreshes of %ld rows)\n",
              double(timer.nsecsElapsed()) / 1e6 / kRefreshes, kRefreshes, rows);

  for (int click = 0; click < 2; ++click) {
    timer.restart();
    window.OnResultsHeaderClicked(ui::ResultsModel::kTime);
    window.resultsList()->viewport()->repaint();
    std::printf("sort by Time (%s): %.0f ms\n", click == 0 ? "descending" : "ascending",
                double(timer.elapsed()));
  }
  std::vector<int> identity(static_cast<std::size_t>(rows));
  for (long k = 0; k < rows; ++k) identity[static_cast<std::size_t>(k)] = static_cast<int>(k);
  timer.restart();
  store.reorder(identity);
  std::printf("rewriting the store in a new order, alone: %.0f ms\n", double(timer.elapsed()));
  timer.restart();
  window.OnResultsHeaderClicked(ui::ResultsModel::kResponse);
  std::printf("sort by Response (text): %.0f ms\n", double(timer.elapsed()));
  window.controller().Shutdown();
  return 0;
}
