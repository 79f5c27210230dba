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

QString Q(const std::string& s) { return QString::fromStdString(s); }

QTableWidgetItem* Cell(const QString& text, bool number) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment(number ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  return item;
}

}  // namespace

const QStringList& StatisticsView::leadingHeadings() {
  static const QStringList headings = {QStringLiteral("Type"), QStringLiteral("Requests"),
                                       QStringLiteral("Answered"), QStringLiteral("OK"),
                                       QStringLiteral("Errors")};
  return headings;
}

const QStringList& StatisticsView::trailingHeadings() {
  static const QStringList headings = {
      QStringLiteral("Min ms"), QStringLiteral("Mean ms"),  QStringLiteral("p50 ms"),
      QStringLiteral("p90 ms"), QStringLiteral("p95 ms"),   QStringLiteral("p99 ms"),
      QStringLiteral("p99.9 ms"), QStringLiteral("Max ms"), QStringLiteral("Req/s")};
  return headings;
}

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
  saveReport_->setToolTip(QStringLiteral("Save the run's settings, figures and charts as one HTML file"));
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
  table_->clear();
  table_->setRowCount(0);
  QStringList headings = leadingHeadings();
  headings += trailingHeadings();
  table_->setColumnCount(int(headings.size()));
  table_->setHorizontalHeaderLabels(headings);
  state_->setText(QStringLiteral("No run yet."));
  copy_->setEnabled(false);
}

void StatisticsView::showStatistics(const stats::StatisticsSnapshot& snapshot, double seconds,
                                    bool final) {
  rows_ = report::StatisticsRows(snapshot, seconds);
  codes_ = report::ErrorCodes(snapshot);

  QStringList headings = leadingHeadings();
  for (const std::string& code : codes_) headings += QStringLiteral("Err ") + Q(report::CodeLabel(code));
  headings += trailingHeadings();
  table_->setColumnCount(int(headings.size()));
  table_->setRowCount(int(rows_.size()));
  table_->setHorizontalHeaderLabels(headings);

  for (int r = 0; r < int(rows_.size()); ++r) {
    const report::StatisticsRow& row = rows_[std::size_t(r)];
    int c = 0;
    auto put = [&](const QString& text, bool number = true) {
      QTableWidgetItem* item = table_->item(r, c);
      if (!item) {
        table_->setItem(r, c, Cell(text, number));
      } else if (item->text() != text) {
        item->setText(text);
      }
      ++c;
    };
    put(Q(row.name), false);
    put(QString::number(row.requests));
    put(QString::number(row.answered));
    put(QString::number(row.ok));
    put(QString::number(row.errors));
    for (const std::string& code : codes_) {
      const auto found = row.errorsByCode.find(code);
      put(QString::number(found == row.errorsByCode.end() ? 0 : found->second));
    }
    put(Q(report::FormatMillis(row.min)));
    put(Q(report::FormatMillis(row.mean)));
    for (std::int64_t v : {row.p50, row.p90, row.p95, row.p99, row.p999, row.max}) {
      put(Q(report::FormatMillis(v)));
    }
    put(Q(report::FormatNumber(row.requestsPerSecond, 1)));
    if (r == 0) {
      for (int k = 0; k < table_->columnCount(); ++k) {
        QFont bold = table_->font();
        bold.setBold(true);
        table_->item(r, k)->setFont(bold);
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

QString StatisticsView::text() const { return Q(report::StatisticsText(rows_, codes_)); }

void StatisticsView::copyToClipboard() { QApplication::clipboard()->setText(text()); }

}  // namespace corvane::ui
