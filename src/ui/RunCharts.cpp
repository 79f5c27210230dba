#include "ui/RunCharts.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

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

// A value axis end that is a round number above `highest`.
double RoundUp(double highest) {
  if (highest <= 0) return 1;
  double step = 1;
  while (step * 10 <= highest) step *= 10;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m * step >= highest * 1.05) return m * step;
  }
  return 10 * step;
}

}  // namespace

RunCharts::RunCharts(PromptSeam& prompt, QWidget* parent) : QWidget(parent), prompt_(prompt) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  charts_[kRequestsChart] =
      makeChart(QStringLiteral("Requests and errors per second"), QStringLiteral("per second"),
                {{QStringLiteral("Requests"), QColor(0, 110, 200)},
                 {QStringLiteral("Errors"), QColor(210, 40, 40)}});
  charts_[kUsersChart] = makeChart(QStringLiteral("Active users"), QStringLiteral("users"),
                                   {{QStringLiteral("Users"), QColor(40, 140, 60)}});
  charts_[kLatencyChart] =
      makeChart(QStringLiteral("Server time of each second, ms"), QStringLiteral("ms"),
                {{QStringLiteral("p50"), QColor(0, 110, 200)},
                 {QStringLiteral("p95"), QColor(230, 140, 0)},
                 {QStringLiteral("p99"), QColor(210, 40, 40)}});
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
                                      const std::vector<std::pair<QString, QColor>>& lines) {
  Chart c;
  c.chart = new QChart();
  c.chart->setTitle(title);
  c.chart->setMargins(QMargins(4, 2, 4, 2));
  c.chart->legend()->setAlignment(Qt::AlignRight);
  c.chart->setAnimationOptions(QChart::NoAnimation);
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  QFont heading = small;
  heading.setBold(true);
  c.chart->setTitleFont(heading);
  c.chart->legend()->setFont(small);
  c.time = new QValueAxis();
  c.time->setLabelFormat(QStringLiteral("%.0f s"));
  c.time->setLabelsFont(small);
  c.time->setTickType(QValueAxis::TicksDynamic);
  c.time->setTickAnchor(0);
  c.value = new QValueAxis();
  c.value->setLabelFormat(QStringLiteral("%g"));
  c.value->setLabelsFont(small);
  c.value->setTickCount(3);
  c.chart->setToolTip(valueTitle);
  c.chart->addAxis(c.time, Qt::AlignBottom);
  c.chart->addAxis(c.value, Qt::AlignLeft);
  for (const auto& [name, colour] : lines) {
    auto* series = new QLineSeries();
    series->setName(name);
    series->setPen(QPen(colour, 1.5));
    c.chart->addSeries(series);
    series->attachAxis(c.time);
    series->attachAxis(c.value);
    c.series.push_back(series);
  }
  c.view = new QChartView(c.chart, this);
  c.view->setRenderHint(QPainter::Antialiasing);
  c.view->setRubberBand(QChartView::HorizontalRubberBand);
  c.view->setMinimumHeight(90);
  connect(c.time, &QValueAxis::rangeChanged, this, &RunCharts::timeRangeChanged);
  return c;
}

void RunCharts::clear() {
  for (Chart& c : charts_) {
    for (QLineSeries* s : c.series) s->clear();
    c.highest = 0;
    fitValues(c, 0);
  }
  secondsShown_ = 0;
  lastSecond_ = -1;
  zoomed_ = false;
  reset_->setEnabled(false);
  fitTime();
}

void RunCharts::showSeconds(const std::vector<stats::SecondSample>& seconds) {
  if (int(seconds.size()) < secondsShown_) clear();  // a new run
  if (int(seconds.size()) == secondsShown_) return;
  std::array<std::vector<QList<QPointF>>, 3> points;
  for (int k = 0; k < 3; ++k) points[std::size_t(k)].resize(charts_[std::size_t(k)].series.size());
  std::array<double, 3> highest{};
  for (std::size_t i = std::size_t(secondsShown_); i < seconds.size(); ++i) {
    const stats::SecondSample& s = seconds[i];
    const double x = double(s.second);
    // Each second's figures are drawn at its end; users as steps across the second.
    points[kRequestsChart][0].append({x + 1, double(s.requests)});
    points[kRequestsChart][1].append({x + 1, double(s.errors)});
    points[kUsersChart][0].append({x, double(s.activeUsers)});
    points[kUsersChart][0].append({x + 1, double(s.activeUsers)});
    points[kLatencyChart][0].append({x + 1, s.p50 / 1000.0});
    points[kLatencyChart][1].append({x + 1, s.p95 / 1000.0});
    points[kLatencyChart][2].append({x + 1, s.p99 / 1000.0});
    highest[kRequestsChart] = std::max(highest[kRequestsChart], double(s.requests));
    highest[kUsersChart] = std::max(highest[kUsersChart], double(s.activeUsers));
    highest[kLatencyChart] = std::max(highest[kLatencyChart], s.p99 / 1000.0);
    lastSecond_ = s.second;
  }
  secondsShown_ = int(seconds.size());
  for (std::size_t k = 0; k < 3; ++k) {
    Chart& c = charts_[k];
    for (std::size_t n = 0; n < c.series.size(); ++n) c.series[n]->append(points[k][n]);
    if (highest[k] > c.highest) fitValues(c, highest[k]);
  }
  if (!zoomed_) fitTime();
}

void RunCharts::fitValues(Chart& c, double highest) {
  c.highest = std::max(c.highest, highest);
  c.value->setRange(0, RoundUp(c.highest));
  c.value->applyNiceNumbers();
}

void RunCharts::fitTime() {
  adjusting_ = true;
  const double end = std::max(kShortestRange, double(lastSecond_ + 1));
  for (Chart& c : charts_) c.time->setRange(0, end);
  adjusting_ = false;
  setTimeTicks(0, end);
}

void RunCharts::setTimeTicks(double from, double to) {
  // About eight ticks on round seconds: 1, 2, 5, 10, 15, 30 s, minutes, ...
  const double span = std::max(1.0, to - from);
  double step = 1;
  for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0,
                   3600.0, 7200.0, 14400.0, 28800.0, 86400.0}) {
    step = s;
    if (span / s <= 8) break;
  }
  for (Chart& c : charts_) c.time->setTickInterval(step);
}

void RunCharts::timeRangeChanged(double from, double to) {
  if (adjusting_) return;
  // A person zoomed one chart: the others show the same time, and new seconds no longer move it.
  adjusting_ = true;
  for (Chart& c : charts_) {
    if (c.time->min() != from || c.time->max() != to) c.time->setRange(from, to);
  }
  adjusting_ = false;
  setTimeTicks(from, to);
  zoomed_ = true;
  reset_->setEnabled(true);
}

void RunCharts::resetZoom() {
  for (Chart& c : charts_) {
    c.chart->zoomReset();
    fitValues(c, 0);
  }
  zoomed_ = false;
  reset_->setEnabled(false);
  fitTime();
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
  return chart >= 0 && chart < 3 ? charts_[std::size_t(chart)].series : std::vector<QLineSeries*>{};
}

std::pair<double, double> RunCharts::timeRange() const {
  return {charts_[0].time->min(), charts_[0].time->max()};
}

}  // namespace corvane::ui
