#include "ui/RunViewsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>

#include "files/ResultLog.h"
#include "report/HtmlReport.h"
#include "report/RunDescription.h"
#include "session/RunSession.h"
#include "stats/RunStatistics.h"
#include "ui/PanelButton.h"
#include "ui/ResultsModel.h"
#include "ui/RunCharts.h"
#include "ui/StatisticsView.h"
#include "widgets/DialogUnits.h"
#include "widgets/Profile.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

const QString kResultLogFilter = QStringLiteral("Corvane Result Log(*.csv);;All Files(*.*)");
const QString kReportFilter = QStringLiteral("Run Report(*.html);;All Files(*.*)");
const QString kResponseBudgetKey = QStringLiteral("Results/ResponseBudgetMiB");
constexpr int kMaxResponseBudgetMiB = 1 << 20;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

std::size_t ResponseBudgetSetting() {
  const qlonglong mib =
      UserProfile().value(kResponseBudgetKey, qlonglong(kDefaultResponseBudget >> 20)).toLongLong();
  return static_cast<std::size_t>(std::clamp<qlonglong>(mib, 0, kMaxResponseBudgetMiB)) << 20;
}

RunViewsPanel::RunViewsPanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth,
                             PromptSeam& prompt, const EditorServices& editor, RunSession& session,
                             double queueShare)
    : QObject(&dialog), dialog_(dialog), prompt_(prompt), editor_(editor), session_(session) {
  auto* responseLabel = new QLabel(QStringLiteral("Response"), &dialog);
  Place(responseLabel, du, 7, 129, 34, 8);
  clear_ = MakeButton(&dialog, du, 1008, QStringLiteral("Clear"), 295, 308, 33, 14);

  // Below the queue: the results list, the run's statistics and its charts, one tab each.
  tabs_ = new QTabWidget(&dialog);
  Place(tabs_, du, 7, 141, 359, 159);
  tabs_->setDocumentMode(true);
  const QFont listFont = dialog.font();
  results_ = new QTableView();
  SetControlId(results_, 1011);
  tabs_->addTab(results_, QStringLiteral("Results"));
  statistics_ = new StatisticsView();
  tabs_->addTab(statistics_, QStringLiteral("Statistics"));
  charts_ = new RunCharts(prompt);
  tabs_->addTab(charts_, QStringLiteral("Charts"));
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    resultsBar_->setVisible(tabs_->currentWidget() == results_);
    updateStatistics();
  });
  connect(statistics_->saveReportButton(), &QPushButton::clicked, this,
          &RunViewsPanel::OnSaveReport);

  // What the results list shows, and whether it follows a run's newest answers.
  resultsBar_ = new QWidget(tabs_);
  auto* barLayout = new QHBoxLayout(resultsBar_);
  barLayout->setContentsMargins(0, 0, 2, 0);
  filter_ = new QComboBox(resultsBar_);
  filter_->setToolTip(
      QStringLiteral("Show all rows, the errors only, the rows of one request "
                     "type or the rows of one error code"));
  filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  follow_ = new QCheckBox(QStringLiteral("&Follow"), resultsBar_);
  follow_->setToolTip(QStringLiteral("Keep the newest answer in view during a run"));
  barLayout->addWidget(filter_);
  barLayout->addWidget(follow_);
  tabs_->setCornerWidget(resultsBar_, Qt::TopRightCorner);
  model_ = new ResultsModel(session_.store(), this);
  fillFilterChoices();
  connect(filter_, &QComboBox::activated, this, [this] { applyFilter(); });
  results_->setModel(model_);
  results_->setFont(listFont);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_->setShowGrid(true);
  results_->setWordWrap(false);
  results_->setIconSize(QSize(20, 20));
  results_->verticalHeader()->hide();
  results_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  results_->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont).height() + 6);
  results_->horizontalHeader()->setHighlightSections(false);
  results_->horizontalHeader()->setSectionsClickable(true);
  results_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int c = 0; c < ResultsModel::kColumnCount; ++c) {
    results_->setColumnWidth(c, ResultsModel::columnWidth(c));
  }
  // Every column can be widened; a response too long for its column shows whole as a tooltip.
  // Until a person sets its width, the response column takes the width the others leave.
  results_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  connect(results_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
    if (section == ResultsModel::kResponse && !fittingColumns_) responseWidthSet_ = true;
  });
  QPalette palette = results_->palette();
  palette.setColor(QPalette::Text, QColor(0, 128, 0));
  results_->setPalette(palette);
  connect(results_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &RunViewsPanel::OnResultsHeaderClicked);
  // Rows that scroll into view are shown from the store as they appear.
  connect(results_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { RefreshResults(); });
  connect(results_, &QTableView::doubleClicked, this, &RunViewsPanel::OnResultsDoubleClicked);
  connect(clear_, &QPushButton::clicked, this, &RunViewsPanel::OnClearResults);

  statisticsTimer_.setInterval(kStatisticsInterval);
  connect(&statisticsTimer_, &QTimer::timeout, this, [this] { updateStatistics(); });

  growth.follow(responseLabel, Follow{0, queueShare, 0, 0});
  growth.follow(tabs_, Follow{0, queueShare, 1, 1 - queueShare});
  growth.follow(clear_, kWithBottomRight);
}

void RunViewsPanel::runStarted() {
  filterCodes_.clear();
  fillFilterChoices();
  applyFilter();
  statistics_->clear();
  charts_->clear();
  statisticsTimer_.start();
}

void RunViewsPanel::runChanged() {
  model_->takeNewRows();
  RefreshResults();
  followNewest();
}

void RunViewsPanel::runFinished() {
  statisticsTimer_.stop();
  // Rows a filter took by their answers are in the list's order again.
  if (session_.store().filter().byAnswer()) model_->reset();
  model_->takeNewRows();
  RefreshResults();
  results_->viewport()->update();
  updateStatistics();
}

void RunViewsPanel::RefreshResults() {
  // Only the rows on screen are read from the store; the others are read when they scroll in.
  const int first = std::max(0, results_->rowAt(0));
  int last = results_->rowAt(results_->viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  model_->refresh(first, last);
}

void RunViewsPanel::fitResponseColumn() {
  if (responseWidthSet_) return;
  int others = 0;
  for (int c = 0; c < ResultsModel::kColumnCount; ++c) {
    if (c != ResultsModel::kResponse) others += results_->columnWidth(c);
  }
  // The list's width less its frame and scroll bar, as the window's size makes it.
  const int available = results_->width() - 2 * results_->frameWidth() -
                        results_->verticalScrollBar()->sizeHint().width() - others;
  fittingColumns_ = true;
  results_->setColumnWidth(ResultsModel::kResponse,
                           std::max(ResultsModel::columnWidth(ResultsModel::kResponse), available));
  fittingColumns_ = false;
}

// ---- statistics, charts and the results filter ---------------------------------------------

void RunViewsPanel::updateStatistics() {
  const Run* run = session_.controller().run();
  if (!run || run->phase() == RunPhase::Idle) return;
  // Snapshots are taken only for what is on screen; a hidden tab catches up when it shows.
  // The results tab needs them only for the error codes its open filter box offers.
  QWidget* shown = tabs_->currentWidget();
  const bool needed = shown != results_ || filter_->view()->isVisible();
  if (!needed && !run->finished()) return;
  const stats::StatisticsSnapshot snapshot = run->statistics().snapshot();
  const double seconds = static_cast<double>(run->durationMicros()) / 1e6;
  const bool openModel = run->plan().load.openModel();
  if (shown == statistics_) {
    statistics_->showStatistics(snapshot, seconds, run->finished(), openModel);
  }
  if (shown == charts_) charts_->showSeconds(snapshot.perSecond, openModel);
  filterCodes_ = report::ErrorCodes(snapshot);
  fillFilterChoices();
}

void RunViewsPanel::fillFilterChoices() {
  // Entries: all rows, errors only, each request type of the last run, each error code seen.
  const QString current = filter_->currentData().toString();
  QStringList entries = {QStringLiteral("all"), QStringLiteral("errors")};
  QStringList captions = {QStringLiteral("All rows"), QStringLiteral("Errors only")};
  if (const Run* run = session_.controller().run()) {
    for (const std::string& type : run->statistics().requestTypes()) {
      entries += QStringLiteral("type:") + Q(type);
      captions += QStringLiteral("Type ") + Q(type);
    }
  }
  for (const std::string& code : filterCodes_) {
    entries += QStringLiteral("code:") + Q(code);
    captions += QStringLiteral("Code ") + Q(report::CodeLabel(code));
  }
  bool same = filter_->count() == entries.size();
  for (int i = 0; same && i < entries.size(); ++i)
    same = filter_->itemData(i).toString() == entries[i];
  if (same) return;
  filter_->clear();
  for (int i = 0; i < entries.size(); ++i) filter_->addItem(captions[i], entries[i]);
  const int keep = filter_->findData(current);
  filter_->setCurrentIndex(keep >= 0 ? keep : 0);
  // The box and the list always agree: a choice that left the box leaves the list too.
  if (keep < 0 && !current.isEmpty()) applyFilter();
}

void RunViewsPanel::applyFilter() {
  const QString choice = filter_->currentData().toString();
  RowFilter filter;
  if (choice == QStringLiteral("errors")) {
    filter.kind = RowFilter::Kind::Errors;
  } else if (choice.startsWith(QStringLiteral("code:"))) {
    filter.kind = RowFilter::Kind::Code;
    filter.code = ErrorCode(choice.mid(5).toStdString());
  } else if (choice.startsWith(QStringLiteral("type:"))) {
    // The rows of a type are the rows of the queue numbers whose messages have that type, as
    // the last run was built.
    filter.kind = RowFilter::Kind::QueueNumbers;
    const std::string type = choice.mid(5).toStdString();
    if (const Run* run = session_.controller().run()) {
      for (const QueuedRequest& request : *run->plan().requests) {
        if (request.type() == type) filter.queueNumbers.push_back(request.number);
      }
    }
  }
  model_->setFilter(std::move(filter));
  RefreshResults();
}

void RunViewsPanel::followNewest() {
  if (!follow_->isChecked()) return;
  const std::int64_t newest = session_.store().newestShownAnswer();
  if (newest >= 0 && newest < model_->rowCount()) {
    results_->scrollTo(model_->index(static_cast<int>(newest), 0),
                       QAbstractItemView::EnsureVisible);
  }
}

// ---- results list --------------------------------------------------------------------------

bool RunViewsPanel::refuseDuringRun() {
  if (!session_.controller().runInProgress()) return false;
  prompt_.information(&dialog_, QString::fromLatin1(session_.runInProgressText()), kAppTitle);
  return true;
}

void RunViewsPanel::OnResultsHeaderClicked(int column) {
  if (refuseDuringRun()) return;
  sortColumn_ = column;
  model_->sortBy(sortColumn_, sortDescending_);
  sortDescending_ = !sortDescending_;
  RefreshResults();
}

void RunViewsPanel::OnClearResults() {
  if (refuseDuringRun()) return;
  session_.store().clear();
  model_->reset();
}

void RunViewsPanel::showResponse(const QString& response) {
  CMsgViewDlg viewer(editor_, nullptr);
  viewer.SetRequestMode(false);
  viewer.SetMessageText(response);
  viewer.SetListFont(results_->font());
  viewer.exec();
}

void RunViewsPanel::OnResultsDoubleClicked() {
  const QModelIndexList selected = results_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const std::string response = model_->row(selected.first().row()).record.response;
  showResponse(QString::fromLatin1(response.data(), qsizetype(response.size())));
}

void RunViewsPanel::OnOpenResultWindow() {
  showResponse(QString());
}

// ---- what is written from the views --------------------------------------------------------

std::size_t RunViewsPanel::resultCount() const {
  return session_.store().size();
}

void RunViewsPanel::forEachResultText(
    const std::function<void(const ResultRowText&)>& visit) const {
  // The store is kept in the list's display order, so its rows are the rows as shown. They are
  // read in slices, so that a file of millions of rows never needs a copy of them all.
  constexpr std::size_t kSlice = 65536;
  const ResultStore& store = session_.store();
  for (std::size_t first = 0;; first += kSlice) {
    const std::vector<ResultRow> rows = store.rows(first, kSlice);
    for (const ResultRow& row : rows) visit(TextOf(row));
    if (rows.size() < kSlice) break;
  }
}

void RunViewsPanel::OnSaveReport() {
  const Run* run = session_.controller().run();
  if (!run || run->phase() == RunPhase::Idle) {
    prompt_.information(&dialog_, QStringLiteral("There is no run to report on yet."), kAppTitle);
    return;
  }
  if (!run->finished()) {
    prompt_.information(&dialog_, QStringLiteral("The report is written once the run has ended."),
                        kAppTitle);
    return;
  }
  const QString path =
      prompt_.saveFileName(&dialog_, QString(), QString(), kReportFilter, QStringLiteral("html"));
  if (path.isEmpty()) return;
  const stats::StatisticsSnapshot snapshot = run->statistics().snapshot();
  const report::RunDescription description = report::DescribeRun(*run);
  if (auto error =
          report::WriteReportFile(path.toStdString(), report::HtmlReport(description, snapshot))) {
    prompt_.warning(&dialog_, Q(*error), kAppTitle);
  }
}

void RunViewsPanel::OnExportResult() {
  if (session_.store().size() == 0) {
    prompt_.information(&dialog_, QString::fromLatin1(kNoResultItemsText), kAppTitle);
    return;
  }
  const QString path =
      prompt_.saveFileName(nullptr, QString(), QString(), kResultLogFilter, QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const auto error = WriteFileAt(path.toStdString(), [this](std::ostream& out) {
    WriteResultLogHeader(out);
    forEachResultText([&](const ResultRowText& row) { WriteResultLogRow(out, row); });
  });
  if (error) prompt_.warning(&dialog_, Q(*error), kAppTitle);
}

void RunViewsPanel::OnResponseBudget() {
  const int current = static_cast<int>(session_.store().responseBudget() >> 20);
  const std::optional<int> mib = prompt_.askNumber(
      &dialog_, kAppTitle,
      QStringLiteral("Memory kept for response texts, in MiB (error responses are always kept):"),
      current, 0, kMaxResponseBudgetMiB, 64);
  if (!mib) return;
  session_.store().setResponseBudget(static_cast<std::size_t>(*mib) << 20);
  UserProfile().setValue(kResponseBudgetKey, *mib);
}

}  // namespace corvane::ui
