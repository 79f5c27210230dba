#include "ui/RunCharts.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <functional>

#include "stats/RunStatistics.h"
#include "widgets/Prompt.h"

namespace corvane::ui {

namespace {

constexpr int kRequestsChart = 0;
constexpr int kUsersChart = 1;
constexpr int kLatencyChart = 2;
// A run's first seconds are shown on this much time at least, so that the lines do not start
// stretched across the whole width.
constexpr double kShortestRange = 10;
// Up to this many seconds every second's point is marked, as in the report: a run shorter than
// a second is a single point, which a line alone would not show.
constexpr int kMarkedSeconds = 40;
const QMargins kChartMargins(4, 2, 4, 2);
const QColor kOpenModelColour(130, 60, 160);
const QString kRequestsTitle = QStringLiteral("Requests and errors per second");
const QString kOpenRequestsTitle =
    QStringLiteral("Requests, errors and dropped requests per second");
const QString kLatencyTitle = QStringLiteral("Server time of each second, ms");
const QString kOpenLatencyTitle =
    QStringLiteral("Server time and latency from the intended start of each second, ms");

// A value axis from 0: its top a whole number of steps above `highest`, the step 1, 2 or 5
// times a power of ten that cuts it into two to five parts (whole for counts), and the
// decimals its labels need, so that every label is a round number.
struct ValueScale {
  double top = 1;
  double step = 1;
  int decimals = 0;
};

ValueScale NiceScale(double highest, bool whole) {
  if (!(highest > 0)) highest = 1;
  const double raw = highest * 1.05 / 4;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double normal = raw / magnitude;
  double step = (normal <= 1 ? 1 : normal <= 2 ? 2 : normal <= 5 ? 5 : 10) * magnitude;
  if (whole) step = std::max(1.0, std::round(step));
  ValueScale scale;
  scale.step = step;
  scale.top = std::max(1.0, std::ceil(highest * 1.05 / step - 1e-9)) * step;
  scale.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  return scale;
}

// A tick interval of round seconds for a time range: about eight ticks, on 1, 2, 5, 10, 15 or
// 30 seconds, minutes, ...
double TimeStep(double span) {
  span = std::max(1.0, span);
  double step = 1;
  for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                   3600.0, 7200.0, 14400.0, 28800.0, 86400.0}) {
    step = s;
    if (span / s <= 8) break;
  }
  return step;
}

// An axis from `from` to `to` with a tick every `step`. Of the range and the step, the one that
// makes fewer ticks is set first, so that the axis never lays out a tick for every step of a
// small scale across a large range.
void SetScale(QValueAxis* axis, double from, double to, double step) {
  const bool coarser = step > axis->tickInterval();
  if (coarser) axis->setTickInterval(step);
  if (axis->min() != from || axis->max() != to) axis->setRange(from, to);
  if (!coarser) axis->setTickInterval(step);
}

// A chart view that says when its size changed, after the chart has taken the new size.
class SizedChartView : public QChartView {
 public:
  SizedChartView(QChart* chart, QWidget* parent, std::function<void()> resized)
      : QChartView(chart, parent), resized_(std::move(resized)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QChartView::resizeEvent(event);
    resized_();
  }

 private:
  std::function<void()> resized_;
};

}  // namespace

RunCharts::RunCharts(PromptSeam& prompt, QWidget* parent) : QWidget(parent), prompt_(prompt) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  charts_[kRequestsChart] = makeChart(kRequestsTitle, QStringLiteral("per second"),
                                      {{QStringLiteral("Requests"), QColor(0, 110, 200)},
                                       {QStringLiteral("Errors"), QColor(210, 40, 40)}},
                                      true, {{QStringLiteral("Dropped"), kOpenModelColour}});
  charts_[kUsersChart] = makeChart(QStringLiteral("Active users"), QStringLiteral("users"),
                                   {{QStringLiteral("Users"), QColor(40, 140, 60)}}, true);
  charts_[kLatencyChart] = makeChart(kLatencyTitle, QStringLiteral("ms"),
                                     {{QStringLiteral("p50"), QColor(0, 110, 200)},
                                      {QStringLiteral("p95"), QColor(230, 140, 0)},
                                      {QStringLiteral("p99"), QColor(210, 40, 40)}},
                                     false, {{QStringLiteral("Intended p99"), kOpenModelColour}});
  for (Chart& c : charts_) layout->addWidget(c.view, 1);

  auto* bar = new QHBoxLayout();
  auto* hint = new QLabel(QStringLiteral("Drag across a chart to zoom into a time range."), this);
  bar->addWidget(hint, 1);
  reset_ = new QPushButton(QStringLiteral("Reset &Zoom"), this);
  reset_->setAutoDefault(false);
  reset_->setEnabled(false);
  save_ = new QPushButton(QStringLiteral("Save as &PNG..."), this);
  save_->setAutoDefault(false);
  bar->addWidget(reset_);
  bar->addWidget(save_);
  layout->addLayout(bar);
  connect(reset_, &QPushButton::clicked, this, &RunCharts::resetZoom);
  connect(save_, &QPushButton::clicked, this, &RunCharts::saveImage);
  clear();
}

RunCharts::Chart RunCharts::makeChart(const QString& title, const QString& valueTitle,
                                      const std::vector<std::pair<QString, QColor>>& lines,
                                      bool whole,
                                      const std::vector<std::pair<QString, QColor>>& openLines) {
  Chart c;
  c.whole = whole;
  c.chart = new QChart();
  c.chart->setTitle(title);
  c.chart->setMargins(kChartMargins);
  c.chart->legend()->setAlignment(Qt::AlignRight);
  c.chart->setAnimationOptions(QChart::NoAnimation);
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  QFont heading = small;
  heading.setBold(true);
  c.chart->setTitleFont(heading);
  c.chart->legend()->setFont(small);
  // Both axes tick at whole multiples of a round step from 0, and their labels show as many
  // decimals as the step has, so that no label can show the noise of a zoom's arithmetic.
  c.time = new QValueAxis();
  c.time->setLabelFormat(QStringLiteral("%.0f s"));
  c.time->setLabelsFont(small);
  c.time->setTickType(QValueAxis::TicksDynamic);
  c.time->setTickAnchor(0);
  c.value = new QValueAxis();
  c.value->setLabelsFont(small);
  c.value->setTickType(QValueAxis::TicksDynamic);
  c.value->setTickAnchor(0);
  c.chart->setToolTip(valueTitle);
  c.chart->addAxis(c.time, Qt::AlignBottom);
  c.chart->addAxis(c.value, Qt::AlignLeft);
  for (const auto& [name, colour] : lines) {
    auto* series = new QLineSeries();
    series->setName(name);
    series->setPen(QPen(colour, 1.5));
    series->setMarkerSize(3.5);
    c.chart->addSeries(series);
    series->attachAxis(c.time);
    series->attachAxis(c.value);
    c.series.push_back(series);
  }
  // The open model's series wait outside the chart, held by the tab, until such a run comes.
  c.openFrom = c.series.size();
  for (const auto& [name, colour] : openLines) {
    auto* series = new QLineSeries(this);
    series->setName(name);
    series->setPen(QPen(colour, 1.5));
    series->setMarkerSize(3.5);
    c.series.push_back(series);
  }
  c.points.resize(c.series.size());
  c.view = new SizedChartView(c.chart, this, [this] { alignPlotAreas(); });
  c.view->setRenderHint(QPainter::Antialiasing);
  c.view->setRubberBand(QChartView::HorizontalRubberBand);
  c.view->setMinimumHeight(90);
  // Every change repaints the whole chart: repainting only what the scene reports as changed
  // leaves pieces of earlier lines and labels behind while a run updates the charts.
  c.view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  connect(c.time, &QValueAxis::rangeChanged, this, &RunCharts::timeRangeChanged);
  // A zoom is a time range: the values keep their scale (the chart's zoom would give them one
  // computed from the drag, with its rounding noise).
  QValueAxis* value = c.value;
  connect(value, &QValueAxis::rangeChanged, this, [this, value] {
    if (adjusting_) return;
    for (Chart& chart : charts_) {
      if (chart.value == value) fitValues(chart, 0);
    }
  });
  return c;
}

void RunCharts::clear() {
  for (Chart& c : charts_) {
    for (QList<QPointF>& points : c.points) points.clear();
    c.highest = 0;
  }
  secondsShown_ = 0;
  lastSecond_ = -1;
  lastUsers_ = 0;
  zoomed_ = false;
  reset_->setEnabled(false);
  redraw();
  fitTime();
}

void RunCharts::setOpenModel(bool openModel) {
  if (openModel == openModel_) return;
  openModel_ = openModel;
  for (Chart& c : charts_) {
    for (std::size_t n = c.openFrom; n < c.series.size(); ++n) {
      QLineSeries* series = c.series[n];
      if (openModel) {
        c.chart->addSeries(series);
        series->attachAxis(c.time);
        series->attachAxis(c.value);
      } else {
        c.chart->removeSeries(series);
        series->setParent(this);
        series->clear();
      }
    }
  }
  charts_[kRequestsChart].chart->setTitle(openModel ? kOpenRequestsTitle : kRequestsTitle);
  charts_[kLatencyChart].chart->setTitle(openModel ? kOpenLatencyTitle : kLatencyTitle);
}

void RunCharts::showSeconds(const std::vector<stats::SecondSample>& seconds, bool openModel) {
  if (openModel != openModel_) {
    setOpenModel(openModel);
    clear();
  }
  if (int(seconds.size()) < secondsShown_) clear();  // a new run
  if (int(seconds.size()) == secondsShown_) return;
  for (std::size_t i = std::size_t(secondsShown_); i < seconds.size(); ++i) {
    const stats::SecondSample& s = seconds[i];
    // Second N is drawn at N s, where the report draws it: the first second at 0.
    const double x = double(s.second);
    auto& requests = charts_[kRequestsChart];
    requests.points[0].append({x, double(s.requests)});
    requests.points[1].append({x, double(s.errors)});
    requests.highest = std::max(requests.highest, double(s.requests));
    // The open model's lines only for such a run: a closed run's charts do not show them.
    if (openModel_) {
      requests.points[2].append({x, double(s.dropped)});
      requests.highest = std::max(requests.highest, double(s.dropped));
    }
    // Users as steps: a count holds until the second it changed in.
    auto& users = charts_[kUsersChart];
    if (!users.points[0].isEmpty()) users.points[0].append({x, double(lastUsers_)});
    users.points[0].append({x, double(s.activeUsers)});
    users.highest = std::max(users.highest, double(s.activeUsers));
    lastUsers_ = s.activeUsers;
    auto& latency = charts_[kLatencyChart];
    latency.points[0].append({x, double(s.p50) / 1000});
    latency.points[1].append({x, double(s.p95) / 1000});
    latency.points[2].append({x, double(s.p99) / 1000});
    latency.highest = std::max(latency.highest, double(s.p99) / 1000);
    if (openModel_) {
      latency.points[3].append({x, double(s.intendedP99) / 1000});
      latency.highest = std::max(latency.highest, double(s.intendedP99) / 1000);
    }
    lastSecond_ = s.second;
  }
  secondsShown_ = int(seconds.size());
  redraw();
  if (!zoomed_) fitTime();
}

void RunCharts::redraw() {
  // Each series takes its whole line at once, so that the chart redraws once for it.
  const bool marked = secondsShown_ <= kMarkedSeconds;
  for (Chart& c : charts_) {
    // The open model's series are out of their charts in a closed run, and were emptied as
    // they left them.
    const std::size_t shown = openModel_ ? c.series.size() : c.openFrom;
    for (std::size_t n = 0; n < shown; ++n) {
      c.series[n]->setPointsVisible(marked);
      c.series[n]->replace(c.points[n]);
    }
    fitValues(c, c.highest);
  }
  // The corners of the users' steps are no seconds of their own: they get no mark.
  QLineSeries* users = charts_[kUsersChart].series[0];
  users->clearPointsConfiguration();
  if (marked) {
    QHash<int, QHash<QXYSeries::PointConfiguration, QVariant>> corners;
    for (int i = 1; i < users->count(); i += 2) {
      corners[i][QXYSeries::PointConfiguration::Visibility] = false;
    }
    users->setPointsConfiguration(corners);
  }
  alignPlotAreas();
}

void RunCharts::fitValues(Chart& c, double highest) {
  c.highest = std::max(c.highest, highest);
  const ValueScale scale = NiceScale(c.highest, c.whole);
  const bool wasAdjusting = adjusting_;
  adjusting_ = true;
  SetScale(c.value, 0, scale.top, scale.step);
  c.value->setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
  adjusting_ = wasAdjusting;
}

void RunCharts::fitTime() {
  // The axis ends where the last second shown ends.
  const double end = std::max(kShortestRange, double(lastSecond_ + 1));
  setTimeRange(0, end);
}

void RunCharts::setTimeRange(double from, double to) {
  const bool wasAdjusting = adjusting_;
  adjusting_ = true;
  const double step = TimeStep(to - from);
  for (Chart& c : charts_) SetScale(c.time, from, to, step);
  adjusting_ = wasAdjusting;
}

void RunCharts::timeRangeChanged(double from, double to) {
  if (adjusting_) return;
  // A person zoomed one chart: all three show the same whole seconds, and new seconds no longer
  // move them.
  from = std::max(0.0, std::floor(from + 1e-6));
  to = std::max(from + 1, std::ceil(to - 1e-6));
  setTimeRange(from, to);
  zoomed_ = true;
  reset_->setEnabled(true);
  alignPlotAreas();
}

void RunCharts::resetZoom() {
  adjusting_ = true;
  for (Chart& c : charts_) c.chart->zoomReset();
  adjusting_ = false;
  zoomed_ = false;
  reset_->setEnabled(false);
  for (Chart& c : charts_) fitValues(c, 0);
  fitTime();
  alignPlotAreas();
}

void RunCharts::alignPlotAreas() {
  // Each chart's plot area as its own labels and legend leave it, then each chart given the
  // margins that bring its plot area to the inner-most left and right edges of these, so that
  // one time is at one place in all three.
  std::array<QRectF, 3> own;
  for (std::size_t k = 0; k < charts_.size(); ++k) {
    QChart* chart = charts_[k].chart;
    chart->setMargins(kChartMargins);
    chart->layout()->invalidate();
    chart->layout()->activate();
    own[k] = chart->plotArea();
  }
  // Not laid out yet (never shown): nothing to line up.
  for (const QRectF& area : own) {
    if (area.width() <= 0 || area.height() <= 0) return;
  }
  double left = 0, rightGap = 0;  // the gap between the plot area and the chart's right edge
  for (std::size_t k = 0; k < own.size(); ++k) {
    left = std::max(left, own[k].left());
    rightGap = std::max(rightGap, charts_[k].chart->size().width() - own[k].right());
  }
  for (std::size_t k = 0; k < own.size(); ++k) {
    QChart* chart = charts_[k].chart;
    const int moreLeft = int(std::lround(left - own[k].left()));
    const int moreRight = int(std::lround(rightGap - (chart->size().width() - own[k].right())));
    if (moreLeft == 0 && moreRight == 0) continue;
    chart->setMargins(kChartMargins + QMargins(moreLeft, 0, moreRight, 0));
    chart->layout()->activate();
  }
}

QImage RunCharts::image() {
  const int width = charts_[0].view->width();
  int height = 0;
  for (const Chart& c : charts_) height += c.view->height();
  QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  int y = 0;
  for (const Chart& c : charts_) {
    c.view->render(&painter, QRectF(0, y, width, c.view->height()));
    y += c.view->height();
  }
  return picture;
}

void RunCharts::saveImage() {
  const QString path = prompt_.saveFileName(
      this, QString(), QString(), QStringLiteral("PNG Image(*.png)"), QStringLiteral("png"));
  if (path.isEmpty()) return;
  if (!image().save(path, "PNG")) {
    prompt_.warning(this, QStringLiteral("The charts could not be saved as %1.").arg(path),
                    kAppTitle);
  }
}

std::vector<QLineSeries*> RunCharts::series(int chart) const {
  if (chart < 0 || chart >= 3) return {};
  const Chart& c = charts_[std::size_t(chart)];
  return {c.series.begin(),
          c.series.begin() + std::ptrdiff_t(openModel_ ? c.series.size() : c.openFrom)};
}

std::pair<double, double> RunCharts::timeRange() const {
  return {charts_[0].time->min(), charts_[0].time->max()};
}

}  // namespace corvane::ui
