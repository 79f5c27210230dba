#include "ui/StatisticsView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "stats/RunStatistics.h"

namespace corvane::ui {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QTableWidgetItem* Cell(const QString& text, bool number) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment(number ? Qt::AlignRight | Qt::AlignVCenter
                                : Qt::AlignLeft | Qt::AlignVCenter);
  return item;
}

report::StatisticsColumns Columns(bool openModel) {
  return {.openModel = openModel, .codePrefix = "Err "};
}

QStringList Headings(const std::vector<std::string>& codes, bool openModel) {
  QStringList headings;
  for (const std::string& heading : report::StatisticsHeadings(codes, Columns(openModel))) {
    headings += Q(heading);
  }
  return headings;
}

// What a column of an open-model table measures, where its heading alone cannot say it all:
// its two latencies and the dropped requests.
QString HeadingTip(const QString& heading, bool openModel) {
  if (!openModel) return {};
  if (heading.startsWith(QStringLiteral("Server "))) return Q(report::kServerTimeNote);
  if (heading.startsWith(QStringLiteral("Intended "))) return Q(report::kIntendedTimeNote);
  if (heading == QLatin1String(report::kDroppedHeading)) return Q(report::kDroppedNote);
  return {};
}

}  // namespace

StatisticsView::StatisticsView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  table_ = new QTableWidget(this);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::ContiguousSelection);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setHighlightSections(false);
  table_->setWordWrap(false);
  layout->addWidget(table_, 1);

  auto* bar = new QHBoxLayout();
  state_ = new QLabel(this);
  state_->setTextFormat(Qt::PlainText);
  bar->addWidget(state_, 1);
  copy_ = new QPushButton(QStringLiteral("&Copy"), this);
  copy_->setToolTip(QStringLiteral("Copy the table as tab-separated text"));
  copy_->setAutoDefault(false);
  saveReport_ = new QPushButton(QStringLiteral("Save &Report..."), this);
  saveReport_->setToolTip(
      QStringLiteral("Save the run's settings, figures and charts as one HTML file"));
  saveReport_->setAutoDefault(false);
  bar->addWidget(copy_);
  bar->addWidget(saveReport_);
  layout->addLayout(bar);
  connect(copy_, &QPushButton::clicked, this, &StatisticsView::copyToClipboard);
  clear();
}

void StatisticsView::clear() {
  rows_.clear();
  codes_.clear();
  openModel_ = false;
  table_->clear();
  table_->setRowCount(0);
  const QStringList headings = Headings({}, false);
  table_->setColumnCount(int(headings.size()));
  table_->setHorizontalHeaderLabels(headings);
  state_->setText(QStringLiteral("No run yet."));
  copy_->setEnabled(false);
}

void StatisticsView::showStatistics(const stats::StatisticsSnapshot& snapshot, double seconds,
                                    bool final, bool openModel) {
  rows_ = report::StatisticsRows(snapshot, seconds);
  codes_ = report::ErrorCodes(snapshot);
  openModel_ = openModel;

  const QStringList headings = Headings(codes_, openModel);
  table_->setColumnCount(int(headings.size()));
  table_->setRowCount(int(rows_.size()));
  table_->setHorizontalHeaderLabels(headings);
  // The heading items outlive a run, so each takes its tip anew (none for a closed run).
  for (int c = 0; c < int(headings.size()); ++c) {
    table_->horizontalHeaderItem(c)->setToolTip(HeadingTip(headings[c], openModel));
  }

  QFont bold = table_->font();
  bold.setBold(true);
  for (int r = 0; r < int(rows_.size()); ++r) {
    const std::vector<std::string> cells =
        report::StatisticsCells(rows_[std::size_t(r)], codes_, Columns(openModel));
    for (int c = 0; c < int(cells.size()); ++c) {
      const QString text = Q(cells[std::size_t(c)]);
      QTableWidgetItem* item = table_->item(r, c);
      if (!item) {
        // The type's name to the left, the figures to the right; the total row in bold.
        item = Cell(text, c > 0);
        if (r == 0) item->setFont(bold);
        table_->setItem(r, c, item);
      } else if (item->text() != text) {
        item->setText(text);
      }
    }
  }
  table_->resizeColumnsToContents();
  state_->setText(final ? QStringLiteral("Final figures of the last run (%1 s).")
                              .arg(QString::number(seconds, 'f', 1))
                        : QStringLiteral("Live: the run so far (%1 s), updated every second.")
                              .arg(QString::number(seconds, 'f', 0)));
  copy_->setEnabled(true);
}

QString StatisticsView::text() const {
  return Q(report::StatisticsText(rows_, codes_, {.openModel = openModel_}));
}

void StatisticsView::copyToClipboard() {
  QApplication::clipboard()->setText(text());
}

}  // namespace corvane::ui
