// What following a run in the window costs the engine: the same run from the main window against
// the demo server on loopback, with the results list on screen (the window without the
// statistics and charts), with the statistics tab on screen, and with the charts tab on screen.
// The three are interleaved round by round; the medians of requests per second are printed with
// the ratio of each view to the results list.
//
//   bench_window_run [ROUNDS [USERS [ITERATIONS]]]   (default 5 × 50 users × 200 iterations)
//   run with -platform offscreen, or under X

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DemoServer.h"
#include "ui/RunCharts.h"
#include "ui/StatisticsView.h"
#include "ui/TrovikDlg.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"

using namespace corvane;
using namespace corvane::ui;

namespace {

const char* const kQueue[] = {"RATE|CARRIER|ACME|SERVICE|GROUND|WEIGHT|12.5|",
                              "SHIP|CARRIER|ACME|SERVICE|GROUND|CONSIGNEE_NAME|Mia Torres|",
                              "VOID|CARRIER|ACME|TRACKING_NO|1ZA4508V0393417746|",
                              "XFER|CARRIER|ACME|NOTE|answered with an error code|"};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// One run from the window with `view` on screen; requests per second of the whole run.
double RunWith(CTrovikDlg& dlg, QWidget* view) {
  dlg.OnClearResults();
  dlg.resultTabs()->setCurrentWidget(view);
  QApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  dlg.OnSend();
  while (!dlg.controller().runOver())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  return double(dlg.session().store().size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir profile;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
  std::vector<long> numbers;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      ++i;  // a Qt option and its value
    } else {
      numbers.push_back(std::atol(argv[i]));
    }
  }
  const int rounds = numbers.size() > 0 ? int(numbers[0]) : 5;
  const int users = numbers.size() > 1 ? int(numbers[1]) : 50;
  const int iterations = numbers.size() > 2 ? int(numbers[2]) : 200;

  test::DemoServer demo;
  if (!demo.running()) {
    std::fprintf(stderr, "bench_window_run: the demo server did not start\n");
    return 1;
  }
  QtPromptSeam prompt;
  CTrovikDlg dlg(prompt);
  dlg.startupTips = false;
  dlg.controller().announceCompletion = false;
  FindControlAs<QLineEdit>(&dlg, 1000)->setText("127.0.0.1");
  FindControlAs<QLineEdit>(&dlg, 1001)->setText(QString::number(demo.port()));
  FindControlAs<QLineEdit>(&dlg, 1002)->setText(QString::number(iterations));
  FindControlAs<QLineEdit>(&dlg, 1003)->setText(QString::number(users));
  for (const char* message : kQueue) dlg.appendQueueRow(message, true);
  dlg.resize(1400, 900);
  dlg.show();

  struct View {
    const char* name;
    QWidget* widget;
    std::vector<double> rates;
  };
  std::vector<View> views = {{"results list", dlg.resultsList(), {}},
                             {"statistics", dlg.statisticsView(), {}},
                             {"charts", dlg.runCharts(), {}}};
  std::printf("%d rounds of %d users x %d iterations x %zu requests, no pause\n", rounds, users,
              iterations, std::size(kQueue));
  RunWith(dlg, dlg.resultsList());  // warm-up
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with another view, so that none always runs first.
    for (std::size_t k = 0; k < views.size(); ++k) {
      View& v = views[(k + std::size_t(round)) % views.size()];
      v.rates.push_back(RunWith(dlg, v.widget));
    }
  }
  const double base = Median(views[0].rates);
  for (const View& v : views) {
    std::printf("%-14s median %9.0f requests/s   ratio to the results list %.3f\n", v.name,
                Median(v.rates), Median(v.rates) / base);
  }
  return 0;
}
