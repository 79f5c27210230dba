// The charts tab on its own, fed the seconds of runs as the statistics close them: where each
// second is drawn, what the axes say after a zoom, how the three charts line up, and what a
// person sees on the screen while a run goes on.
#include <QChart>
#include <QChartView>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QRegularExpression>
#include <QScreen>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ScriptedPrompt.h"
#include "stats/RunStatistics.h"
#include "ui/RunCharts.h"

using namespace corvane;
using namespace corvane::ui;

namespace {

struct Second {
  int answers = 0;
  int errors = 0;  // of the answers, those with an error code
  int users = 0;
  std::int64_t micros = 0;  // each answer's server time
};

// The closed seconds of a run whose second i is `plan[i]`, made by the real statistics.
std::vector<stats::SecondSample> Seconds(const std::vector<Second>& plan) {
  stats::RunStatistics statistics({"RATE"}, 2);
  std::int64_t now = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const Second& s = plan[i];
    const std::int64_t start = std::int64_t(i) * stats::RunStatistics::kMicrosPerSecond;
    for (int a = 0; a < s.answers; ++a) {
      const bool ok = a >= s.errors;
      statistics.recordAnswer(a, 0, s.micros, ok ? "000" : "301", ok, start + 1000 * (a + 1));
    }
    now = start + 900'000;
    statistics.closeSeconds(now, s.users);
  }
  statistics.closeAll(now, 0);
  return statistics.snapshot().perSecond;
}

// The closed seconds of an open-model run: second i answers `answers[i]` requests, each 2 ms on
// the server and 10 ms (times i + 1) from its intended start, and drops `dropped[i]`.
std::vector<stats::SecondSample> OpenSeconds(const std::vector<int>& answers,
                                             const std::vector<int>& dropped) {
  stats::RunStatistics statistics({"RATE"}, 1);
  std::int64_t now = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::int64_t start = std::int64_t(i) * stats::RunStatistics::kMicrosPerSecond;
    for (int a = 0; a < answers[i]; ++a) {
      statistics.recordAnswer(0, 0, 2000, "000", true, start + 1000 * (a + 1),
                              10'000 * std::int64_t(i + 1));
    }
    for (int d = 0; d < dropped[i]; ++d) statistics.recordDropped(0, 0, start + 500 * (d + 1));
    now = start + 900'000;
    statistics.closeSeconds(now, 2);
  }
  statistics.closeAll(now, 0);
  return statistics.snapshot().perSecond;
}

QChartView* View(const RunCharts& charts, int chart) {
  return qobject_cast<QChartView*>(charts.series(chart).front()->chart()->scene()->views().front());
}

QValueAxis* Axis(const RunCharts& charts, int chart, Qt::Orientation orientation) {
  return qobject_cast<QValueAxis*>(
      charts.series(chart).front()->chart()->axes(orientation).front());
}

// A chart's plot area in the coordinates of the charts tab, as it is drawn: the lines of its
// axes, their ticks and its grid.
QRect PlotArea(const RunCharts& charts, int chart) {
  QChartView* view = View(charts, chart);
  QRectF drawn;
  for (QGraphicsItem* item : view->scene()->items()) {
    const auto* line = dynamic_cast<const QGraphicsLineItem*>(item);
    if (line == nullptr || !line->isVisible()) continue;
    drawn |= QRectF(line->mapToScene(line->line().p1()), line->mapToScene(line->line().p2()))
                 .normalized();
  }
  const QRect inView = view->mapFromScene(drawn).boundingRect();
  return inView.translated(view->viewport()->mapTo(&charts, QPoint(0, 0)));
}

// The numbers along a chart's axes, as the chart shows them.
QStringList TickLabels(const RunCharts& charts, int chart) {
  static const QRegularExpression numberLike(QStringLiteral("^[-+0-9.,e ]+s?$"));
  QStringList labels;
  for (QGraphicsItem* item : View(charts, chart)->scene()->items()) {
    const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
    if (text == nullptr || !text->isVisible()) continue;
    const QString shown = text->toPlainText().trimmed();
    if (numberLike.match(shown).hasMatch()) labels << shown;
  }
  return labels;
}

// Pixels of `colour` (give or take the edge smoothing) inside `area` of `image`.
int PixelsOf(const QImage& image, const QRect& area, const QColor& colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) <
           60;
    }
  }
  return n;
}

// A horizontal drag across a chart, as a person zooms: from `from` to `to`, fractions of the
// plot area's width.
void Drag(RunCharts& charts, int chart, double from, double to) {
  QChartView* view = View(charts, chart);
  const QRect area = view->mapFromScene(view->chart()->plotArea()).boundingRect();
  const int y = area.center().y();
  const QPoint start(area.left() + int(from * area.width()), y);
  const QPoint end(area.left() + int(to * area.width()), y);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, start);
  for (int step = 1; step <= 4; ++step) {
    QTest::mouseMove(view->viewport(), start + (end - start) * step / 4);
  }
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, end);
}

}  // namespace

class RunChartsTest : public QObject {
  Q_OBJECT

 private:
  test::ScriptedPrompt prompt_;

  std::unique_ptr<RunCharts> shownCharts(QSize size = QSize(900, 640)) {
    auto charts = std::make_unique<RunCharts>(prompt_);
    charts->resize(size);
    charts->show();
    if (!QTest::qWaitForWindowExposed(charts.get())) return nullptr;
    return charts;
  }

 private slots:
  // Second N of a run is drawn at N s, as the report numbers its seconds, from the first second
  // on; a run shorter than a second is one point, and that point is drawn.
  void everySecondIsAPointWhereTheReportPutsIt() {
    const struct {
      const char* name;
      std::vector<Second> plan;
    } runs[] = {
        {"shorter than a second", {{3, 1, 2, 4000}}},
        {"five seconds",
         {{5, 0, 1, 2000}, {8, 2, 2, 3000}, {9, 1, 3, 2500}, {4, 0, 2, 2000}, {1, 1, 1, 9000}}},
    };
    for (const auto& run : runs) {
      const std::vector<stats::SecondSample> seconds = Seconds(run.plan);
      QCOMPARE(seconds.size(), run.plan.size());
      auto charts = shownCharts();
      QVERIFY(charts);
      charts->showSeconds(seconds);
      QCoreApplication::processEvents();

      for (int chart = 0; chart < 3; ++chart) {
        for (QLineSeries* series : charts->series(chart)) {
          const QList<QPointF> points = series->points();
          // Counts and times: one point a second. Users: a staircase, a step at each second.
          QList<double> at;
          for (const QPointF& p : points) {
            if (at.isEmpty() || at.back() != p.x()) at.append(p.x());
          }
          QCOMPARE(at.size(), qsizetype(seconds.size()));
          for (std::size_t i = 0; i < seconds.size(); ++i) {
            QCOMPARE(at[qsizetype(i)], double(seconds[i].second));
          }
        }
      }
      QCOMPARE(charts->series(0)[0]->points().front(), QPointF(0, run.plan[0].answers));
      QCOMPARE(charts->series(0)[1]->points().front(), QPointF(0, run.plan[0].errors));
      QCOMPARE(charts->series(1)[0]->points().front(), QPointF(0, run.plan[0].users));
      QCOMPARE(charts->series(1)[0]->points().back().y(), double(run.plan.back().users));
      QVERIFY(charts->timeRange().first <= 0);
      QVERIFY(charts->timeRange().second >= double(seconds.back().second));

      // What a person sees: each chart's lines, or their one point, inside its plot area (lines
      // of equal values cover each other, so any of them counts).
      const QImage image = charts->grab().toImage();
      for (int chart = 0; chart < 3; ++chart) {
        const QRect area = PlotArea(*charts, chart).adjusted(-3, -3, 3, 3);
        int drawn = 0;
        for (QLineSeries* series : charts->series(chart)) {
          drawn += PixelsOf(image, area, series->pen().color());
        }
        QVERIFY2(drawn >= 8, qPrintable(QString("%1: chart %2").arg(run.name).arg(chart)));
      }
    }
  }

  // The axes count in round steps, without floating-point noise, and still do after a person
  // dragged across a chart to zoom. Whether a zoom's arithmetic leaves noise depends on the
  // chart's height, so the charts are tried at several.
  void axisLabelsStayRoundAfterAZoom() {
    std::vector<Second> plan;
    for (int i = 0; i < 12; ++i) {
      plan.push_back({7 + 230 * (i % 4), i % 3, 1 + i % 3, 263 + 37 * i});
    }
    const std::vector<stats::SecondSample> seconds = Seconds(plan);
    static const QRegularExpression round(QStringLiteral(R"(^\d+(\.\d{1,3})?( s)?$)"));
    for (int height = 520; height <= 800; height += 40) {
      auto charts = shownCharts(QSize(900, height));
      QVERIFY(charts);
      charts->showSeconds(seconds);
      QCoreApplication::processEvents();
      auto check = [&](const char* when) {
        for (int chart = 0; chart < 3; ++chart) {
          const QString where =
              QString("%1 px high, %2, chart %3").arg(height).arg(when).arg(chart);
          const QStringList labels = TickLabels(*charts, chart);
          // The value axis starts at a label that reads as 0.
          const bool zero = std::any_of(labels.begin(), labels.end(), [](const QString& label) {
            return !label.endsWith('s') && label.toDouble() == 0;
          });
          QVERIFY2(labels.size() >= 4 && zero, qPrintable(where + ": " + labels.join(' ')));
          for (const QString& label : labels) {
            QVERIFY2(round.match(label).hasMatch(), qPrintable(where + ": " + label));
          }
          QCOMPARE(Axis(*charts, chart, Qt::Vertical)->min(), 0.0);
        }
      };
      check("whole run");
      Drag(*charts, 1, 0.23, 0.61);
      QCoreApplication::processEvents();
      const auto zoomed = charts->timeRange();
      QVERIFY(zoomed.first > 0 && zoomed.second < 11);
      for (int chart = 0; chart < 3; ++chart) {
        QValueAxis* time = Axis(*charts, chart, Qt::Horizontal);
        QCOMPARE(std::make_pair(time->min(), time->max()), zoomed);
      }
      check("zoomed");
      // A second drag zooms further in, and the labels are as round.
      Drag(*charts, 2, 0.1, 0.8);
      QCoreApplication::processEvents();
      check("zoomed twice");
      charts->resetZoom();
      QCoreApplication::processEvents();
      check("zoom reset");
    }
  }

  // The three plot areas share their left and right edges, whatever the widths of the labels
  // beside them and of the legends, also after new seconds, a zoom and a resize.
  void thePlotAreasLineUp() {
    auto charts = shownCharts();
    QVERIFY(charts);
    auto lineUp = [&](const char* when) {
      QCoreApplication::processEvents();
      const QRect first = PlotArea(*charts, 0);
      QVERIFY2(first.width() > 300, when);
      for (int chart = 1; chart < 3; ++chart) {
        const QRect area = PlotArea(*charts, chart);
        // Within a pixel: the charts' margins are whole pixels, their labels' widths are not.
        QVERIFY2(std::abs(area.left() - first.left()) <= 1 &&
                     std::abs(area.right() - first.right()) <= 1,
                 qPrintable(QString("%1: chart %2 spans %3-%4, the first %5-%6")
                                .arg(when)
                                .arg(chart)
                                .arg(area.left())
                                .arg(area.right())
                                .arg(first.left())
                                .arg(first.right())));
      }
    };
    // Thousands of requests a second, a few users, times of a fraction of a millisecond.
    std::vector<Second> plan;
    for (int i = 0; i < 4; ++i) plan.push_back({12000 + 500 * i, 3, 2 + i % 2, 170 + 10 * i});
    charts->showSeconds(Seconds(plan));
    lineUp("first seconds");
    plan.push_back({40, 0, 1, 350'000});  // one slow second: wider labels for the times
    charts->showSeconds(Seconds(plan));
    lineUp("a slow second");
    Drag(*charts, 0, 0.3, 0.7);
    lineUp("zoomed");
    charts->resize(1300, 700);
    QTRY_COMPARE(charts->width(), 1300);
    lineUp("wider");
    charts->resetZoom();
    lineUp("zoom reset");
  }

  // An open-model run adds its dropped requests to the first chart and the p99 from the intended
  // start to the last, drawn where a person sees them; a closed run after it has neither again.
  void anOpenRunAddsDroppedAndIntendedP99() {
    auto charts = shownCharts();
    QVERIFY(charts);
    const std::vector<stats::SecondSample> seconds = OpenSeconds({6, 3, 0}, {0, 4, 7});
    charts->showSeconds(seconds, true);
    QCoreApplication::processEvents();
    auto names = [&](int chart) {
      QStringList list;
      for (QLineSeries* series : charts->series(chart)) list << series->name();
      return list;
    };
    QCOMPARE(names(0), QStringList({"Requests", "Errors", "Dropped"}));
    QCOMPARE(names(1), QStringList({"Users"}));
    QCOMPARE(names(2), QStringList({"p50", "p95", "p99", "Intended p99"}));
    QLineSeries* dropped = charts->series(0)[2];
    QLineSeries* intended = charts->series(2)[3];
    QCOMPARE(dropped->chart(), charts->series(0)[0]->chart());
    QCOMPARE(dropped->points(), QList<QPointF>({{0, 0}, {1, 4}, {2, 7}}));
    QCOMPARE(intended->points().size(), qsizetype(3));
    QVERIFY(std::abs(intended->points()[0].y() - 10.0) < 0.1);
    QVERIFY(std::abs(intended->points()[1].y() - 20.0) < 0.2);
    QVERIFY(charts->series(2)[2]->points()[1].y() < 2.1);  // the server's p99 stays apart
    // The value axes reach the highest of the new lines too.
    QVERIFY(Axis(*charts, 0, Qt::Vertical)->max() >= 7);
    QVERIFY(Axis(*charts, 2, Qt::Vertical)->max() >= 20);
    QVERIFY(dropped->chart()->title().contains("dropped"));
    QVERIFY(intended->chart()->title().contains("intended start"));
    // The wider legends still leave the plot areas one above the other.
    for (int chart : {1, 2}) {
      QVERIFY(std::abs(PlotArea(*charts, chart).left() - PlotArea(*charts, 0).left()) <= 1);
      QVERIFY(std::abs(PlotArea(*charts, chart).right() - PlotArea(*charts, 0).right()) <= 1);
    }
    const QImage image = charts->grab().toImage();
    for (int chart : {0, 2}) {
      QLineSeries* series = charts->series(chart).back();
      QVERIFY2(PixelsOf(image, PlotArea(*charts, chart).adjusted(-3, -3, 3, 3),
                        series->pen().color()) >= 8,
               qPrintable(series->name()));
    }

    charts->showSeconds(Seconds({{5, 1, 1, 2000}, {4, 0, 1, 3000}}));
    QCOMPARE(names(0), QStringList({"Requests", "Errors"}));
    QCOMPARE(names(2), QStringList({"p50", "p95", "p99"}));
    QVERIFY(!charts->series(0)[0]->chart()->series().contains(dropped));
    QVERIFY(!charts->series(2)[0]->chart()->title().contains("intended"));
    QCOMPARE(charts->secondsShown(), 2);
  }

  // While a run goes on, and while a person drags across a chart meanwhile, the screen shows
  // exactly what a fresh drawing of the same charts shows: no piece of an earlier line, label,
  // axis or rubber band is left behind.
  void liveUpdatesLeaveNoFragments() {
    auto charts = shownCharts(QSize(800, 560));
    QVERIFY(charts);
    QChartView* view = View(*charts, 0);
    const QRect area = view->mapFromScene(view->chart()->plotArea()).boundingRect();
    auto compare = [&](int second) {
      const QImage onScreen = charts->screen()->grabWindow(charts->winId()).toImage();
      const QImage fresh = charts->grab().toImage();
      QCOMPARE(onScreen.size(), fresh.size());
      int differing = 0;
      QRect where;
      for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x) {
          if (onScreen.pixel(x, y) != fresh.pixel(x, y)) {
            ++differing;
            where |= QRect(x, y, 1, 1);
          }
        }
      }
      QVERIFY2(differing == 0,
               qPrintable(QString("second %1: %2 pixels differ, within (%3,%4) %5x%6")
                              .arg(second)
                              .arg(differing)
                              .arg(where.x())
                              .arg(where.y())
                              .arg(where.width())
                              .arg(where.height())));
    };
    std::vector<Second> plan;
    for (int i = 0; i < 16; ++i) {
      // Growing and falling figures, so that the axes change their ranges as seconds arrive.
      plan.push_back({5 + 40 * i - 2 * i * i, i % 4, 1 + i / 3, 1000 + 800 * i});
      charts->showSeconds(Seconds(plan));
      if (i == 5) QTest::mousePress(view->viewport(), Qt::LeftButton, {}, area.center());
      if (i > 5 && i < 12) {
        QTest::mouseMove(view->viewport(), area.center() + QPoint(12 * (i - 5), 0));
      }
      if (i == 12) {
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, area.center() + QPoint(80, 0));
      }
      QTest::qWait(20);  // painted, as seconds come about a second apart
      compare(i);
    }
  }
};

QTEST_MAIN(RunChartsTest)
#include "RunChartsTest.moc"
