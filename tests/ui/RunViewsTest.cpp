// The main window's views of a run against the demo server: the statistics tab, the charts tab,
// the results filter, and the window grown to a large screen.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QValueAxis>
#include <QtTest>
#include <memory>

#include "DemoServer.h"
#include "ScriptedPrompt.h"
#include "stats/RunStatistics.h"
#include "ui/ResultsModel.h"
#include "ui/RunCharts.h"
#include "ui/StatisticsView.h"
#include "ui/TrovikDlg.h"
#include "widgets/DialogUnits.h"

using namespace corvane;
using namespace corvane::ui;

namespace {

QLineEdit* Field(const CTrovikDlg& dlg, int id) {
  return FindControlAs<QLineEdit>(&dlg, id);
}

// The statistics table's cells by column heading, for the row named `type`.
QMap<QString, QString> StatisticsRow(const StatisticsView& view, const QString& type) {
  const QTableWidget* table = view.table();
  QMap<QString, QString> cells;
  for (int r = 0; r < table->rowCount(); ++r) {
    if (table->item(r, 0)->text() != type) continue;
    for (int c = 0; c < table->columnCount(); ++c) {
      cells[table->horizontalHeaderItem(c)->text()] = table->item(r, c)->text();
    }
  }
  return cells;
}

bool SelectFilter(QComboBox* box, const QString& caption) {
  const int index = box->findText(caption);
  if (index < 0) return false;
  box->setCurrentIndex(index);
  emit box->activated(index);
  return true;
}

}  // namespace

class RunViewsTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir profileDir_;
  // The seam every window of a test asks through, made afresh for each test.
  std::unique_ptr<test::ScriptedPrompt> prompt_;

  std::unique_ptr<CTrovikDlg> makeWindow(int port, int users, int iterations) {
    auto dlg = std::make_unique<CTrovikDlg>(*prompt_);
    dlg->startupTips = false;
    Field(*dlg, 1000)->setText("127.0.0.1");
    Field(*dlg, 1001)->setText(QString::number(port));
    Field(*dlg, 1002)->setText(QString::number(iterations));
    Field(*dlg, 1003)->setText(QString::number(users));
    return dlg;
  }

  // Whether `runs` runs have ended.
  static bool RunEnded(const test::ScriptedPrompt& prompt, int runs = 1) {
    return prompt.messages().count(QString(kProcessCompletedText)) >= runs;
  }

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profileDir_.path());
  }

  void init() { prompt_ = std::make_unique<test::ScriptedPrompt>(); }

  // A known error rate: the demo server answers RATE with success and an unknown type with 502.
  void statisticsAndFiltersOfADemoRun() {
    test::DemoServer demo({"--delay-ms", "1-5"});
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port(), 4, 5);
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->appendQueueRow("NOPE|A|1|", true);
    dlg->appendQueueRow("VOID|TRACKING_NO|1Z|", false);
    dlg->show();
    // The errors filter is set before the run: its rows come as they are answered.
    dlg->resultTabs()->setCurrentWidget(dlg->statisticsView());
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt), 20000);

    const StatisticsView& view = *dlg->statisticsView();
    const auto total = StatisticsRow(view, "Total");
    const auto rate = StatisticsRow(view, "RATE");
    const auto nope = StatisticsRow(view, "NOPE");
    QCOMPARE(view.table()->rowCount(), 3);
    QCOMPARE(total["Requests"], "40");
    QCOMPARE(total["Answered"], "40");
    QCOMPARE(total["OK"], "20");
    QCOMPARE(total["Errors"], "20");
    QCOMPARE(total["Err 502"], "20");
    QCOMPARE(rate["OK"], "20");
    QCOMPARE(rate["Errors"], "0");
    QCOMPARE(rate["Err 502"], "0");
    QCOMPARE(nope["Errors"], "20");
    QCOMPARE(nope["Err 502"], "20");
    // The figures are the histogram's, in order, and at least the server's delay.
    double last = 1.0;
    for (const char* column : {"Server min ms", "Server p50 ms", "Server p90 ms", "Server p95 ms",
                               "Server p99 ms", "Server p99.9 ms", "Server max ms"}) {
      const double value = total[column].toDouble();
      QVERIFY2(value >= last, column);
      last = value;
    }
    QVERIFY(total["Req/s"].toDouble() > 0);
    // A closed run's table has no column of the open model.
    QVERIFY(!total.contains("Dropped"));
    QVERIFY(!total.contains("Intended p99 ms"));
    // Copy gives the table as tab-separated lines: a heading and three rows.
    const QStringList lines = view.text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("Type\tRequests\tAnswered\tOK\tErrors\tError 502\tServer min ms"));
    QVERIFY(lines[1].startsWith("Total\t40\t40\t20\t20\t20\t"));

    // Save Report writes the run's page with the figures the tab shows.
    QTemporaryDir folder;
    const QString reportPath = folder.filePath("run.html");
    prompt.fileNames.push_back(reportPath);
    view.saveReportButton()->click();
    QCOMPARE(prompt.lastSuffix, "html");
    QFile page(reportPath);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.contains("<svg"));
    for (const QString& figure :
         {total["Server p95 ms"], total["Server max ms"], QString("NOPE")}) {
      QVERIFY2(html.contains(figure), qPrintable(figure));
    }

    // The filter offers the types and error codes of the run and shows what it says.
    ResultsModel& model = dlg->resultsModel();
    QComboBox* filter = dlg->resultsFilter();
    struct Choice {
      const char* caption;
      int rows;
      int queueNumber;  // every row's, or 0 for a mix
      int icon;         // every row's, or -1
    };
    for (const Choice& c :
         {Choice{"Errors only", 20, 2, kStatusAnsweredError},
          Choice{"Type RATE", 20, 1, kStatusAnsweredOk},
          Choice{"Code 502", 20, 2, kStatusAnsweredError}, Choice{"All rows", 40, 0, -1}}) {
      QVERIFY2(SelectFilter(filter, c.caption), c.caption);
      QCOMPARE(model.rowCount(), c.rows);
      int previousUser = 0;
      for (int r = 0; r < model.rowCount(); ++r) {
        const ResultRow row = model.row(r);
        if (c.queueNumber) QCOMPARE(row.queueNumber, c.queueNumber);
        if (c.icon >= 0) QCOMPARE(row.icon(), c.icon);
        QVERIFY(row.user >= previousUser);  // the list's order
        previousUser = row.user;
      }
    }

    // During a run the errors filter takes each error as it comes.
    QVERIFY(SelectFilter(filter, "Errors only"));
    dlg->OnClearResults();
    QCOMPARE(model.rowCount(), 0);
    dlg->followNewestBox()->setChecked(true);
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt, 2), 20000);
    QCOMPARE(model.rowCount(), 20);
    for (int r = 0; r < 20; ++r) QCOMPARE(model.row(r).queueNumber, 2);
  }

  // A filter on one error code does not outlive the runs that had it: Send, and Clear with a
  // new run, leave the box and the list agreeing on all rows.
  void theFilterBoxAndTheListAgreeAfterSend() {
    test::DemoServer demo;
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port(), 2, 2);
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->appendQueueRow("NOPE|A|1|", true);
    dlg->show();
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt), 20000);
    ResultsModel& model = dlg->resultsModel();
    QComboBox* filter = dlg->resultsFilter();
    QVERIFY(SelectFilter(filter, "Code 502"));
    QCOMPARE(model.rowCount(), 4);
    dlg->OnSend();
    QCOMPARE(filter->currentText(), QStringLiteral("All rows"));
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt, 2), 20000);
    QCOMPARE(model.rowCount(), 16);
    // The same after Clear and a new run.
    QVERIFY(SelectFilter(filter, "Code 502"));
    dlg->OnClearResults();
    dlg->OnSend();
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt, 3), 20000);
    QCOMPARE(filter->currentText(), QStringLiteral("All rows"));
    QCOMPARE(model.rowCount(), 8);
  }

  void chartsFollowTheRunAndZoom() {
    // Two users, each request held back 250 ms: about three seconds of run.
    test::DemoServer demo({"--delay-ms", "250"});
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port(), 2, 6);
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->appendQueueRow("NOPE|A|1|", true);
    dlg->show();
    RunCharts& charts = *dlg->runCharts();
    dlg->resultTabs()->setCurrentWidget(&charts);
    dlg->OnSend();
    // Live: seconds appear while the run goes on.
    QTRY_VERIFY_WITH_TIMEOUT(charts.secondsShown() >= 1, 10000);
    QVERIFY(!RunEnded(prompt));
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt), 20000);

    const auto requests = charts.series(0);
    const auto users = charts.series(1);
    const auto latency = charts.series(2);
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(latency.size(), std::size_t(3));
    double answered = 0, errors = 0;
    for (const QPointF& p : requests[0]->points()) answered += p.y();
    for (const QPointF& p : requests[1]->points()) errors += p.y();
    QCOMPARE(answered, 24.0);
    QCOMPARE(errors, 12.0);
    // Both users were busy in every full second, and no second's p50 was under the delay.
    bool sawTwo = false;
    for (const QPointF& p : users[0]->points()) sawTwo = sawTwo || p.y() == 2;
    QVERIFY(sawTwo);
    for (const QPointF& p : latency[0]->points()) {
      if (p.y() > 0) QVERIFY(p.y() >= 250);
    }

    // A zoom holds through later seconds; Reset Zoom shows the whole run again.
    const auto whole = charts.timeRange();
    QVERIFY(whole.second >= charts.secondsShown());
    const int seconds = charts.secondsShown();
    auto* axis = qobject_cast<QValueAxis*>(users[0]->attachedAxes().first());
    if (axis->orientation() != Qt::Horizontal)
      axis = qobject_cast<QValueAxis*>(users[0]->attachedAxes().last());
    axis->setRange(1, 2);
    QCOMPARE(charts.timeRange(), std::make_pair(1.0, 2.0));  // the other charts followed
    std::vector<stats::SecondSample> more(std::size_t(seconds) + 5);
    for (std::size_t i = 0; i < more.size(); ++i) more[i].second = std::int64_t(i);
    charts.showSeconds(more);
    QCOMPARE(charts.timeRange(), std::make_pair(1.0, 2.0));
    charts.resetZoom();
    QCOMPARE(charts.timeRange().first, 0.0);
    QVERIFY(charts.timeRange().second >= double(more.size()));
    // The charts as an image for saving: not blank.
    const QImage picture = charts.image();
    QVERIFY(!picture.isNull());
    int coloured = 0;
    for (int y = 0; y < picture.height(); y += 3) {
      for (int x = 0; x < picture.width(); x += 3)
        coloured += picture.pixelColor(x, y) != Qt::white;
    }
    QVERIFY(coloured > 100);
  }

  // An open-model run in the window: the statistics table adds Dropped and the latencies from
  // the intended start, the charts their series, and the progress bar and status line follow
  // the run's time, with the time left, while no answer comes too.
  void anOpenRunShowsItsFiguresAndTimeLeft() {
    // Two connections, each answer 100 ms late: 40 arrivals a second cannot all be sent.
    test::DemoServer demo({"--delay-ms", "100"});
    QVERIFY(demo.running());
    test::ScriptedPrompt& prompt = *prompt_;
    auto dlg = makeWindow(demo.port(), 2, 1);
    dlg->controller().load.rate = 40;
    dlg->controller().load.durationMs = 2500;
    dlg->appendQueueRow("RATE|CARRIER|ACME|", true);
    dlg->show();
    dlg->resultTabs()->setCurrentWidget(dlg->statisticsView());
    auto* progress = FindControlAs<QProgressBar>(dlg.get(), 1016);
    auto* status = FindControlAs<QLabel>(dlg.get(), 1017);
    QVERIFY(progress && status);
    dlg->OnSend();
    // Its time in tenths of a second, and how much of it is left.
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 5, 5000);
    QCOMPARE(progress->maximum(), 25);
    QVERIFY2(status->text().contains(QRegularExpression("0:0[0-2] gone, 0:0[1-3] left")),
             qPrintable(status->text()));
    const int before = progress->value();
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > before, 1000);  // the timer moves it on
    QTRY_VERIFY_WITH_TIMEOUT(RunEnded(prompt), 20000);
    QVERIFY2(!status->text().contains(" left"), qPrintable(status->text()));

    const StatisticsView& view = *dlg->statisticsView();
    QStringList headings;
    for (int c = 0; c < view.table()->columnCount(); ++c) {
      headings << view.table()->horizontalHeaderItem(c)->text();
    }
    for (const char* heading :
         {"Dropped", "Intended p50 ms", "Intended p95 ms", "Intended p99 ms", "Intended max ms"}) {
      QVERIFY2(headings.contains(heading), heading);
    }
    QVERIFY(headings.indexOf("Intended p50 ms") > headings.indexOf("Server max ms"));
    QVERIFY(!view.table()
                 ->horizontalHeaderItem(int(headings.indexOf("Intended p99 ms")))
                 ->toolTip()
                 .isEmpty());
    const auto total = StatisticsRow(view, "Total");
    QVERIFY2(total["Dropped"].toInt() > 0, qPrintable(total["Dropped"]));
    // The wait for a free connection counts from the intended start, not on the server.
    QVERIFY(total["Intended p99 ms"].toDouble() >= total["Server p99 ms"].toDouble());
    QVERIFY(total["Intended max ms"].toDouble() >= 100);
    QVERIFY(view.text().contains("\tDropped\t"));

    dlg->resultTabs()->setCurrentWidget(dlg->runCharts());
    RunCharts& charts = *dlg->runCharts();
    QTRY_VERIFY_WITH_TIMEOUT(charts.series(0).size() == 3, 5000);
    QCOMPARE(charts.series(0)[2]->name(), "Dropped");
    QCOMPARE(charts.series(2).size(), std::size_t(4));
    double dropped = 0;
    for (const QPointF& p : charts.series(0)[2]->points()) dropped += p.y();
    QCOMPARE(dropped, total["Dropped"].toDouble());
  }

  void theWindowGrowsAndShowsWholeTexts() {
    auto dlg = makeWindow(1200, 1, 1);
    for (int i = 0; i < 120; ++i) dlg->appendQueueRow(QString("RATE|N|%1|").arg(i), true);
    dlg->show();
    const QSize design = dlg->size();
    QCOMPARE(dlg->minimumSize(), design);
    const QRect queueBefore = dlg->queueList()->geometry();
    const QRect tabsBefore = dlg->resultTabs()->geometry();
    dlg->resize(1600, 1000);
    QTRY_COMPARE(dlg->size(), QSize(1600, 1000));
    const QRect queue = dlg->queueList()->geometry();
    const QRect tabs = dlg->resultTabs()->geometry();
    const int dx = 1600 - design.width(), dy = 1000 - design.height();
    QCOMPARE(queue.width(), queueBefore.width() + dx);
    QVERIFY(queue.height() > queueBefore.height());
    QVERIFY(tabs.height() > tabsBefore.height() + dy / 2);
    QVERIFY(tabs.top() >= queue.bottom());
    // Every control stays inside the window.
    for (QWidget* w : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->isVisible()) continue;
      QVERIFY2(dlg->rect().contains(w->geometry()), qPrintable(w->metaObject()->className()));
    }
    // The "#" column holds its largest number; a long message is whole in its tooltip.
    QTreeWidget* list = dlg->queueList();
    QVERIFY(list->columnWidth(0) >= QFontMetrics(list->font()).horizontalAdvance("120") +
                                        list->style()->pixelMetric(QStyle::PM_IndicatorWidth));
    const QString longMessage = "SHIP|" + QString("NAME|x|").repeated(80);
    dlg->appendQueueRow(longMessage, true);
    QCOMPARE(list->topLevelItem(120)->toolTip(1), longMessage);
    // The response column took the width the window gave.
    QVERIFY(dlg->resultsList()->columnWidth(ResultsModel::kResponse) > 600);
  }
};

QTEST_MAIN(RunViewsTest)
#include "RunViewsTest.moc"
