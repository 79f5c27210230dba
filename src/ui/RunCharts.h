// The charts tab of the main window: requests and errors per second, active users, and the
// response-time percentiles of each second, over the run's time; for an open-model run also the
// requests dropped each second and the p99 of the latency from the intended start. Second N of the
// run is drawn at N s, as the report draws it, and the three plot areas line up, so that one time
// is at one place in all three. They follow a run live and stay after it; dragging across a chart
// zooms all three to that time range (in whole seconds), and Reset Zoom shows the whole run again.
#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "widgets/Prompt.h"

class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace corvane::stats {
struct SecondSample;
}

namespace corvane::ui {

class RunCharts : public QWidget {
  Q_OBJECT
 public:
  // Saving the image asks for its file through `prompt`.
  explicit RunCharts(PromptSeam& prompt, QWidget* parent = nullptr);

  // The run's closed seconds so far, in order. Only seconds not shown yet are added, so calling
  // this every second costs what is new. `openModel` says whether they are an open-model
  // run's, whose charts add its dropped requests and intended p99; a change of it starts the
  // charts afresh.
  void showSeconds(const std::vector<stats::SecondSample>& seconds, bool openModel = false);
  void clear();

  // Shows every second of the run again, after a zoom.
  void resetZoom();
  // The three charts as one image.
  QImage image();
  // Asks for a file name and saves image() as PNG there.
  void saveImage();

  // For tests: the series chart `chart` shows (0 requests, 1 users, 2 latency), and the time
  // range the charts show.
  std::vector<QLineSeries*> series(int chart) const;
  std::pair<double, double> timeRange() const;
  int secondsShown() const { return secondsShown_; }

 private:
  struct Chart {
    QChart* chart = nullptr;
    QChartView* view = nullptr;
    QValueAxis* time = nullptr;
    QValueAxis* value = nullptr;
    std::vector<QLineSeries*> series;
    std::vector<QList<QPointF>> points;  // each series' whole line
    // The series from this one on are an open-model run's, shown for such a run alone.
    std::size_t openFrom = 0;
    double highest = 0;
    bool whole = false;  // counts, with whole steps on the value axis
  };
  // `openLines` are shown for an open-model run alone, after `lines`.
  Chart makeChart(const QString& title, const QString& valueTitle,
                  const std::vector<std::pair<QString, QColor>>& lines, bool whole,
                  const std::vector<std::pair<QString, QColor>>& openLines = {});
  // The open-model series join their charts or leave them, and the titles say what is drawn.
  void setOpenModel(bool openModel);
  // The series take their lines, the value axes their scales.
  void redraw();
  void fitValues(Chart& chart, double highest);
  void fitTime();
  void setTimeRange(double from, double to);
  // One chart's time range changed: the others follow, and the charts stop following the run.
  void timeRangeChanged(double from, double to);
  // The three plot areas take the same left and right edges.
  void alignPlotAreas();

  PromptSeam& prompt_;
  std::array<Chart, 3> charts_;
  QPushButton* reset_ = nullptr;
  QPushButton* save_ = nullptr;
  int secondsShown_ = 0;
  std::int64_t lastSecond_ = -1;
  int lastUsers_ = 0;
  bool openModel_ = false;
  bool zoomed_ = false;
  bool adjusting_ = false;
};

}  // namespace corvane::ui
