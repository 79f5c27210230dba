#include "ui/TrovikDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <climits>

#include "editor/MsgViewDlg.h"
#include "editor/ValueReplacement.h"
#include "files/ResultLog.h"
#include "label/LabelViewDlg.h"
#include "label/LabelViewer.h"
#include "report/HtmlReport.h"
#include "report/RunDescription.h"
#include "stats/RunStatistics.h"
#include "ui/AboutDlg.h"
#include "ui/RampupDlg.h"
#include "ui/ResultsModel.h"
#include "ui/RunCharts.h"
#include "ui/StatisticsView.h"
#include "ui/StatusIcons.h"
#include "ui/TimeoutsDlg.h"
#include "ui/TipDlg.h"
#include "ui/ToolTips.h"
#include "ui/WindowServerLauncher.h"
#include "widgets/DialogUnits.h"
#include "widgets/FieldExchange.h"
#include "widgets/Prompt.h"
#include "widgets/UpDownControl.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

const QString kMessageFilter = QStringLiteral("Corvane Messages(*.msg);;All Files(*.*)");
const QString kResultLogFilter = QStringLiteral("Corvane Result Log(*.csv);;All Files(*.*)");
const QString kReportFilter = QStringLiteral("Run Report(*.html);;All Files(*.*)");

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

const QString kResponseBudgetKey = QStringLiteral("Results/ResponseBudgetMiB");
constexpr int kMaxResponseBudgetMiB = 1 << 20;

QSettings Profile() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName());
}

const QString kConnectTimeoutKey = QStringLiteral("Run/ConnectTimeoutMs");
const QString kExchangeTimeoutKey = QStringLiteral("Run/ExchangeTimeoutMs");

// A time limit of runs from the profile ([Run]), in milliseconds; 0 when none is set.
int TimeLimitSetting(const QString& key) {
  return std::clamp(Profile().value(key, 0).toInt(), 0, kMaxTimeoutMs);
}

// The memory kept for response texts, from the profile ([Results] ResponseBudgetMiB).
std::size_t ResponseBudgetSetting() {
  const qlonglong mib =
      Profile().value(kResponseBudgetKey, qlonglong(kDefaultResponseBudget >> 20)).toLongLong();
  return static_cast<std::size_t>(std::clamp<qlonglong>(mib, 0, kMaxResponseBudgetMiB)) << 20;
}

QPushButton* MakeButton(QWidget* parent, const DialogUnits& du, int id, const QString& caption,
                        int x, int y, int w, int h) {
  auto* b = new QPushButton(caption, parent);
  b->setAutoDefault(false);
  b->setDefault(false);
  SetControlId(b, id);
  Place(b, du, x, y, w, h);
  return b;
}

}  // namespace

CTrovikDlg::CTrovikDlg(PromptSeam& prompt, QWidget* parent, ServerLauncher* launcher)
    : QDialog(parent),
      prompt_(prompt),
      editorServices_{prompt, DatabaseImport(prompt),
                      [&prompt](const QString& labelText) { ViewLabel(prompt, labelText); }},
      ownLauncher_(launcher ? nullptr : std::make_unique<WindowServerLauncher>()),
      launcher_(launcher ? launcher : ownLauncher_.get()),
      controller_(std::make_unique<RunController>(
          *this, *this, *launcher_,
          // Called on a run's threads: posts, never waits.
          [this] { QCoreApplication::postEvent(this, new QEvent(kResultUpdateEvent)); })) {
  controller_->resultStore().setResponseBudget(ResponseBudgetSetting());
  connectTimeoutMs_ = TimeLimitSetting(kConnectTimeoutKey);
  exchangeTimeoutMs_ = TimeLimitSetting(kExchangeTimeoutKey);
  setWindowTitle(kNormalModeTitle);
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  buildControls();
  deferredUpdate_.setSingleShot(true);
  connect(&deferredUpdate_, &QTimer::timeout, this, &CTrovikDlg::handleResultUpdate);
  statisticsTimer_.setInterval(kStatisticsInterval);
  connect(&statisticsTimer_, &QTimer::timeout, this, [this] { updateStatistics(); });
}

CTrovikDlg::~CTrovikDlg() {
  shutdownRuns();
}

void CTrovikDlg::buildControls() {
  const DialogUnits du(font());
  resize(du.size(373, 329));

  auto label = [&](const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, this);
    Place(l, du, x, y, w, h);
    return l;
  };
  port_ = new QLineEdit(QStringLiteral("1200"), this);
  port_->setAlignment(Qt::AlignRight);
  SetControlId(port_, 1001);
  Place(port_, du, 152, 7, 26, 12);
  host_ = new QLineEdit(Q(DefaultHost()), this);
  SetControlId(host_, 1000);
  Place(host_, du, 25, 7, 106, 12);
  iterations_ = new QLineEdit(QStringLiteral("1"), this);
  iterations_->setAlignment(Qt::AlignRight);
  SetControlId(iterations_, 1002);
  Place(iterations_, du, 220, 7, 32, 12);
  iterationsSpin_ = new UpDownControl(iterations_, 1, 32767, this);
  SetControlId(iterationsSpin_, 1026);
  Place(iterationsSpin_, du, 245, 7, 7, 12);
  iterations_->resize(iterations_->width() - iterationsSpin_->width(), iterations_->height());
  userCount_ = new QLineEdit(QStringLiteral("1"), this);
  userCount_->setAlignment(Qt::AlignRight);
  SetControlId(userCount_, 1003);
  Place(userCount_, du, 298, 7, 27, 12);
  userCountSpin_ = new UpDownControl(userCount_, 1, 32767, this);
  SetControlId(userCountSpin_, 1027);
  Place(userCountSpin_, du, 318, 7, 7, 12);
  userCount_->resize(userCount_->width() - userCountSpin_->width(), userCount_->height());

  prefixConnect_ = new QCheckBox(QStringLiteral("Prefix CONNECT"), this);
  prefixConnect_->setChecked(true);
  SetControlId(prefixConnect_, 1009);
  Place(prefixConnect_, du, 140, 24, 70, 10);
  suffixDisconnect_ = new QCheckBox(QStringLiteral("Suffix DISCONNECT"), this);
  suffixDisconnect_->setChecked(true);
  SetControlId(suffixDisconnect_, 1010);
  Place(suffixDisconnect_, du, 214, 24, 81, 10);

  clearQueue_ = MakeButton(this, du, 1005, QStringLiteral("Clear"), 333, 110, 33, 14);
  send_ = MakeButton(this, du, 1006, QStringLiteral("Send"), 333, 38, 33, 14);
  clearResults_ = MakeButton(this, du, 1008, QStringLiteral("Clear"), 295, 308, 33, 14);
  auto* exit = MakeButton(this, du, 2, QStringLiteral("&Exit"), 333, 308, 33, 14);

  label(QStringLiteral("Host"), 7, 9, 16, 8);
  label(QStringLiteral("Port"), 136, 9, 15, 8);
  label(QStringLiteral("Iterations"), 184, 9, 33, 8);
  label(QStringLiteral("User Count"), 257, 9, 37, 8);
  label(QStringLiteral("Request"), 7, 24, 29, 8);
  QLabel* responseLabel = label(QStringLiteral("Response"), 7, 129, 34, 8);

  // Below the queue: the results list, the run's statistics and its charts, one tab each.
  tabs_ = new QTabWidget(this);
  Place(tabs_, du, 7, 141, 359, 159);
  tabs_->setDocumentMode(true);
  QFont listFont = font();
  results_ = new QTableView();
  SetControlId(results_, 1011);
  tabs_->addTab(results_, QStringLiteral("Results"));
  statistics_ = new StatisticsView();
  tabs_->addTab(statistics_, QStringLiteral("Statistics"));
  charts_ = new RunCharts(prompt_);
  tabs_->addTab(charts_, QStringLiteral("Charts"));
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    resultsBar_->setVisible(tabs_->currentWidget() == results_);
    updateStatistics();
  });
  connect(statistics_->saveReportButton(), &QPushButton::clicked, this, &CTrovikDlg::OnSaveReport);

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
  fillFilterChoices();
  connect(filter_, &QComboBox::activated, this, [this] { applyFilter(); });
  resultsModel_ = new ResultsModel(controller_->resultStore(), this);
  results_->setModel(resultsModel_);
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
  QPalette resultsPalette = results_->palette();
  resultsPalette.setColor(QPalette::Text, QColor(0, 128, 0));
  results_->setPalette(resultsPalette);
  connect(results_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &CTrovikDlg::OnResultsHeaderClicked);
  // Rows that scroll into view are shown from the store as they appear.
  connect(results_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { RefreshResults(); });

  abort_ = MakeButton(this, du, 1007, QStringLiteral("Abort"), 333, 7, 33, 14);
  abort_->setEnabled(false);
  connect_ = MakeButton(this, du, 1013, QStringLiteral("Connect"), 130, 308, 50, 14);
  connect_->hide();

  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setRange(0, 1);
  progress_->setValue(0);
  SetControlId(progress_, 1016);
  Place(progress_, du, 59, 130, 307, 7);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  SetControlId(status_, 1017);
  Place(status_, du, 7, 309, 284, 8);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  Place(line, du, 7, 21, 359, 1);

  edit_ = MakeButton(this, du, 1014, QStringLiteral("&Edit"), 295, 38, 33, 14);
  edit_->hide();
  edit_->setEnabled(false);

  queue_ = new QTreeWidget(this);
  SetControlId(queue_, 1004);
  Place(queue_, du, 7, 37, 283, 87);
  queue_->setColumnCount(2);
  queue_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Message")});
  queue_->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  queue_->setRootIsDecorated(false);
  queue_->setUniformRowHeights(true);
  queue_->setAllColumnsShowFocus(true);
  queue_->setSelectionMode(QAbstractItemView::SingleSelection);
  queue_->setSelectionBehavior(QAbstractItemView::SelectRows);
  queue_->setFont(listFont);
  queue_->setColumnWidth(0, 40);
  queue_->setColumnWidth(1, queue_->viewport()->width());
  // Grid lines between the cells; a styled item needs its selection colours spelled out.
  queue_->setStyleSheet(QStringLiteral(
      "QTreeWidget::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
      "QTreeWidget::item:selected { background-color: palette(highlight); "
      "color: palette(highlighted-text); }"));
  QPalette queuePalette = queue_->palette();
  queuePalette.setColor(QPalette::Text, QColor(0, 0, 128));
  queue_->setPalette(queuePalette);

  auto* add = MakeButton(this, du, 1018, QStringLiteral("&Add"), 295, 56, 33, 14);
  delete_ = MakeButton(this, du, 1019, QStringLiteral("&Delete"), 333, 92, 33, 14);
  auto* load = MakeButton(this, du, 1012, QStringLiteral("&Load"), 333, 56, 33, 14);
  up_ = MakeButton(this, du, 1015, QStringLiteral("Up"), 295, 92, 33, 14);
  down_ = MakeButton(this, du, 1020, QStringLiteral("&Down"), 295, 110, 33, 14);
  auto* copy = MakeButton(this, du, 1021, QStringLiteral("Copy"), 295, 74, 33, 14);
  save_ = MakeButton(this, du, 1022, QStringLiteral("&Save"), 333, 74, 33, 14);
  options_ = MakeButton(this, du, 1023, QStringLiteral("&Options"), 295, 37, 33, 14);
  auto* selectAll = MakeButton(this, du, 1035, QStringLiteral("Select All"), 37, 24, 44, 11);
  auto* invert = MakeButton(this, du, 1036, QStringLiteral("Invert Sel"), 85, 24, 44, 11);

  // Tab order follows the layout's order of controls, the port field first.
  QWidget* order[] = {port_,
                      host_,
                      iterations_,
                      userCount_,
                      prefixConnect_,
                      suffixDisconnect_,
                      clearQueue_,
                      send_,
                      clearResults_,
                      exit,
                      results_,
                      abort_,
                      queue_,
                      add,
                      delete_,
                      load,
                      up_,
                      down_,
                      copy,
                      save_,
                      options_,
                      selectAll,
                      invert};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(send_, &QPushButton::clicked, this, &CTrovikDlg::OnSend);
  connect(abort_, &QPushButton::clicked, this, &CTrovikDlg::OnAbort);
  connect(connect_, &QPushButton::clicked, this, &CTrovikDlg::OnConnect);
  connect(clearQueue_, &QPushButton::clicked, this, &CTrovikDlg::OnClearQueue);
  connect(clearResults_, &QPushButton::clicked, this, &CTrovikDlg::OnClearResults);
  connect(exit, &QPushButton::clicked, this, &CTrovikDlg::reject);
  connect(edit_, &QPushButton::clicked, this, &CTrovikDlg::EditSelectedRequest);
  connect(add, &QPushButton::clicked, this, &CTrovikDlg::OnAddRequest);
  connect(delete_, &QPushButton::clicked, this, &CTrovikDlg::OnDeleteRequest);
  connect(load, &QPushButton::clicked, this, &CTrovikDlg::OnLoadRequests);
  connect(up_, &QPushButton::clicked, this, &CTrovikDlg::OnMoveUp);
  connect(down_, &QPushButton::clicked, this, &CTrovikDlg::OnMoveDown);
  connect(copy, &QPushButton::clicked, this, &CTrovikDlg::OnCopyRequest);
  connect(save_, &QPushButton::clicked, this, &CTrovikDlg::OnSaveButton);
  connect(options_, &QPushButton::clicked, this, &CTrovikDlg::OnOptionsButton);
  connect(selectAll, &QPushButton::clicked, this, &CTrovikDlg::OnSelectAll);
  connect(invert, &QPushButton::clicked, this, &CTrovikDlg::OnInvertChecks);
  connect(queue_, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedRequest(); });
  connect(results_, &QTableView::doubleClicked, this, &CTrovikDlg::OnResultsDoubleClicked);
  connect(queue_, &QTreeWidget::itemSelectionChanged, this, &CTrovikDlg::UpdateQueueButtons);
  connect(queue_->model(), &QAbstractItemModel::rowsInserted, this, &CTrovikDlg::RenumberQueue);
  connect(queue_->model(), &QAbstractItemModel::rowsRemoved, this, &CTrovikDlg::RenumberQueue);
  // A message longer than its column shows whole as a tooltip.
  connect(queue_, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
    if (column == 1 && item->toolTip(1) != item->text(1)) item->setToolTip(1, item->text(1));
  });

  // A larger window gives the queue a third of the extra height and the tabs below the rest;
  // the buttons beside the queue and at the bottom follow the right and bottom edges.
  constexpr double kQueueShare = 0.3;
  auto* growth = new WindowGrowth(this);
  for (QWidget* w : std::initializer_list<QWidget*>{abort_, send_, edit_, options_, add, load, copy,
                                                    save_, up_, delete_, down_, clearQueue_}) {
    growth->follow(w, kWithRight);
  }
  growth->follow(line, kWider);
  growth->follow(queue_, Follow{0, 0, 1, kQueueShare});
  growth->follow(responseLabel, Follow{0, kQueueShare, 0, 0});
  growth->follow(progress_, Follow{0, kQueueShare, 1, 0});
  growth->follow(tabs_, Follow{0, kQueueShare, 1, 1 - kQueueShare});
  growth->follow(status_, kWiderAtBottom);
  growth->follow(connect_, kWithBottom);
  growth->follow(clearResults_, kWithBottomRight);
  growth->follow(exit, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("Main"));

  for (QWidget* child : findChildren<QWidget*>()) {
    const QString tip = ToolTipText(ControlId(child));
    if (!tip.isEmpty()) child->setToolTip(tip);
  }
  UpdateQueueButtons();

  // The About box has no system menu to live in here; the window's context menu offers it.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About TestCorvane"), this, &CTrovikDlg::OnAbout);
    menu.exec(mapToGlobal(at));
  });
}

void CTrovikDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  fitResponseColumn();
}

void CTrovikDlg::fitResponseColumn() {
  if (responseWidthSet_ || !results_) return;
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

void CTrovikDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (startupTips) {
    // The tip shows over the window once it is on screen.
    QMetaObject::invokeMethod(
        this, [this] { CTipDlg::ShowAtStartup(prompt_, nullptr); }, Qt::QueuedConnection);
  }
}

// ---- queue ---------------------------------------------------------------------------------

int CTrovikDlg::queueCount() const {
  return queue_->topLevelItemCount();
}

QString CTrovikDlg::queueMessage(int row) const {
  const QTreeWidgetItem* item = queue_->topLevelItem(row);
  return item ? item->text(1) : QString();
}

bool CTrovikDlg::queueChecked(int row) const {
  const QTreeWidgetItem* item = queue_->topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

namespace {

QTreeWidgetItem* QueueItem(const QString& message, bool checked) {
  auto* item = new QTreeWidgetItem();
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(1, message);
  item->setToolTip(1, message);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

}  // namespace

void CTrovikDlg::appendQueueRow(const QString& message, bool checked) {
  queue_->addTopLevelItem(QueueItem(message, checked));
}

void CTrovikDlg::RenumberQueue() {
  const int count = queue_->topLevelItemCount();
  for (int i = 0; i < count; ++i) queue_->topLevelItem(i)->setText(0, QString::number(i + 1));
  // The "#" column holds its largest number beside the check box.
  const QFontMetrics metrics(queue_->font());
  const int needed = metrics.horizontalAdvance(QString::number(std::max(count, 9))) +
                     queue_->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 24;
  if (queue_->columnWidth(0) < needed) queue_->setColumnWidth(0, needed);
}

int CTrovikDlg::selectedQueueRow() const {
  const QList<QTreeWidgetItem*> selected = queue_->selectedItems();
  return selected.isEmpty() ? -1 : queue_->indexOfTopLevelItem(selected.first());
}

void CTrovikDlg::selectQueueRow(int row) {
  QTreeWidgetItem* item = queue_->topLevelItem(row);
  if (!item) return;
  queue_->clearSelection();
  queue_->setCurrentItem(item);
  item->setSelected(true);
  queue_->scrollToItem(item);
}

void CTrovikDlg::UpdateQueueButtons() {
  const int row = selectedQueueRow();
  const bool selected = row >= 0;
  edit_->setEnabled(selected);
  delete_->setEnabled(selected);
  up_->setEnabled(selected && row > 0);
  down_->setEnabled(selected && row < queueCount() - 1);
}

void CTrovikDlg::updateSendState() {
  // While a run holds the run controls, queue edits never bring Send back.
  send_->setEnabled(queueCount() > 0 && runControlsOn_);
}

bool CTrovikDlg::editMessage(QString& text) {
  CMsgViewDlg editor(editorServices_, nullptr);
  editor.SetRequestMode(true);
  editor.SetMessageText(text);
  editor.SetListFont(queue_->font());
  if (editor.exec() != QDialog::Accepted) return false;
  text = editor.MessageText();
  return true;
}

void CTrovikDlg::showResponse(const QString& response) {
  CMsgViewDlg viewer(editorServices_, nullptr);
  viewer.SetRequestMode(false);
  viewer.SetMessageText(response);
  viewer.SetListFont(results_->font());
  viewer.exec();
}

void CTrovikDlg::OnResultsDoubleClicked() {
  const QModelIndexList selected = results_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const std::string response = resultsModel_->row(selected.first().row()).record.response;
  showResponse(QString::fromLatin1(response.data(), qsizetype(response.size())));
}

void CTrovikDlg::OnOpenResultWindow() {
  showResponse(QString());
}

void CTrovikDlg::OnReplaceValues() {
  std::vector<QueuedMessage> queue;
  for (int i = 0; i < queueCount(); ++i) queue.push_back({queueMessage(i), queueChecked(i)});
  if (!RunValueReplacement(prompt_, this, queue)) return;
  for (int i = 0; i < queueCount() && i < int(queue.size()); ++i) {
    queue_->topLevelItem(i)->setText(1, queue[static_cast<std::size_t>(i)].text);
  }
}

void CTrovikDlg::EditSelectedRequest() {
  const int row = selectedQueueRow();
  if (row < 0) return;
  QString text = queueMessage(row);
  if (editMessage(text)) queue_->topLevelItem(row)->setText(1, text);
}

void CTrovikDlg::OnAddRequest() {
  appendQueueRow(QString(), false);
  const int row = queueCount() - 1;
  queue_->setFocus();
  selectQueueRow(row);
  EditSelectedRequest();
  QTreeWidgetItem* item = queue_->topLevelItem(row);
  item->setCheckState(0, Qt::Checked);
  if (item->text(1).trimmed().isEmpty()) delete queue_->takeTopLevelItem(row);
  updateSendState();
}

void CTrovikDlg::OnDeleteRequest() {
  const int row = selectedQueueRow();
  if (row < 0) return;
  delete queue_->takeTopLevelItem(row);
  updateSendState();
  UpdateQueueButtons();
}

void CTrovikDlg::moveSelected(int offset) {
  const int row = selectedQueueRow();
  const int target = row + offset;
  if (row < 0 || target < 0 || target >= queueCount()) return;
  const QString text = queueMessage(row);
  const bool checked = queueChecked(row);
  delete queue_->takeTopLevelItem(row);
  queue_->insertTopLevelItem(target, QueueItem(text, checked));
  selectQueueRow(target);
}

void CTrovikDlg::OnMoveUp() {
  moveSelected(-1);
}
void CTrovikDlg::OnMoveDown() {
  moveSelected(1);
}

void CTrovikDlg::OnCopyRequest() {
  const int row = selectedQueueRow();
  if (row < 0) return;
  appendQueueRow(queueMessage(row), queueChecked(row));
  selectQueueRow(queueCount() - 1);
}

void CTrovikDlg::OnClearQueue() {
  queue_->clear();
  updateSendState();
  UpdateQueueButtons();
}

void CTrovikDlg::OnSelectAll() {
  for (int i = 0; i < queueCount(); ++i) queue_->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void CTrovikDlg::OnInvertChecks() {
  for (int i = 0; i < queueCount(); ++i) {
    QTreeWidgetItem* item = queue_->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

// ---- files ---------------------------------------------------------------------------------

bool CTrovikDlg::loadRequestFile(const QString& path) {
  const LoadedRequests loaded = LoadRequestFile(path.toStdString());
  if (loaded.error) {
    prompt_.warning(this, Q(*loaded.error), kAppTitle);
    return false;
  }
  for (const std::string& line : loaded.lines) {
    appendQueueRow(QString::fromLatin1(line.data(), qsizetype(line.size())), true);
  }
  return true;
}

void CTrovikDlg::OnLoadRequests() {
  const QString path = prompt_.openFileName(this, QString(), QString(), kMessageFilter);
  if (path.isEmpty()) return;
  loadRequestFile(path);
  updateSendState();
}

void CTrovikDlg::forEachResultText(const std::function<void(const ResultRowText&)>& visit) const {
  // The store is kept in the list's display order, so its rows are the rows as shown. They are
  // read in slices, so that a file of millions of rows never needs a copy of them all.
  constexpr std::size_t kSlice = 65536;
  const ResultStore& store = controller_->resultStore();
  for (std::size_t first = 0;; first += kSlice) {
    const std::vector<ResultRow> rows = store.rows(first, kSlice);
    for (const ResultRow& row : rows) visit(TextOf(row));
    if (rows.size() < kSlice) break;
  }
}

void CTrovikDlg::save(SaveMode mode) {
  if (auto nothing = NothingToSave(mode, static_cast<std::size_t>(queueCount()),
                                   controller_->resultStore().size())) {
    prompt_.information(this, Q(*nothing), kAppTitle);
    return;
  }
  const QString path =
      prompt_.saveFileName(this, QString(), QString(), kMessageFilter, QStringLiteral("msg"));
  if (path.isEmpty()) return;
  std::vector<QueuedRequest> queue = requestQueue();
  const ResultTextSource results = [this](const std::function<void(const ResultRowText&)>& visit) {
    forEachResultText(visit);
  };
  if (auto error = SaveRequestFileFrom(path.toStdString(), mode, queue, results)) {
    prompt_.warning(this, Q(*error), kAppTitle);
  }
}

void CTrovikDlg::OnSaveRequests() {
  save(SaveMode::Requests);
}
void CTrovikDlg::OnSaveResults() {
  save(SaveMode::Results);
}
void CTrovikDlg::OnSaveBoth() {
  save(SaveMode::Both);
}

void CTrovikDlg::OnExportResult() {
  if (controller_->resultStore().size() == 0) {
    prompt_.information(this, QString::fromLatin1(kNoResultItemsText), kAppTitle);
    return;
  }
  const QString path =
      prompt_.saveFileName(nullptr, QString(), QString(), kResultLogFilter, QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const auto error = WriteFileAt(path.toStdString(), [this](std::ostream& out) {
    WriteResultLogHeader(out);
    forEachResultText([&](const ResultRowText& row) { WriteResultLogRow(out, row); });
  });
  if (error) {
    prompt_.warning(this, Q(*error), kAppTitle);
  }
}

// ---- menus ---------------------------------------------------------------------------------

void CTrovikDlg::OnSaveButton() {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Requests"), this, &CTrovikDlg::OnSaveRequests);
  menu.addAction(QStringLiteral("Results"), this, &CTrovikDlg::OnSaveResults);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Both"), this, &CTrovikDlg::OnSaveBoth);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Report..."), this, &CTrovikDlg::OnSaveReport);
  // Below the button, right-aligned with it.
  const QPoint corner = save_->mapToGlobal(QPoint(save_->width(), save_->height()));
  menu.exec(corner - QPoint(menu.sizeHint().width(), 0));
}

void CTrovikDlg::OnOptionsButton() {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Edit Message"), this, &CTrovikDlg::EditSelectedRequest);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Label Viewer"), this, &CTrovikDlg::OnLabelViewer);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Rampup Settings"), this, &CTrovikDlg::OnRampupSettings);
  menu.addAction(QStringLiteral("Response Budget"), this, &CTrovikDlg::OnResponseBudget);
  menu.addAction(QStringLiteral("Time Limits"), this, &CTrovikDlg::OnTimeLimits);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Export Result"), this, &CTrovikDlg::OnExportResult);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Replace Values"), this, &CTrovikDlg::OnReplaceValues);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Open Result Window"), this, &CTrovikDlg::OnOpenResultWindow);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Ti&p of the Day"), this, &CTrovikDlg::OnTipOfTheDay);
  // Below the button, its right edge at the button's left edge.
  const QPoint corner = options_->mapToGlobal(QPoint(0, options_->height()));
  menu.exec(corner - QPoint(menu.sizeHint().width(), 0));
}

void CTrovikDlg::OnRampupSettings() {
  CRampupDlg dialog(prompt_, this);
  dialog.settings = controller_->rampup;
  if (dialog.exec() != QDialog::Accepted) return;
  setWindowTitle(dialog.settings.rampupEnabled ? kRampupModeTitle : kNormalModeTitle);
  controller_->rampup = dialog.settings;
}

void CTrovikDlg::OnResponseBudget() {
  const int current = static_cast<int>(controller_->resultStore().responseBudget() >> 20);
  const std::optional<int> mib = prompt_.askNumber(
      this, kAppTitle,
      QStringLiteral("Memory kept for response texts, in MiB (error responses are always kept):"),
      current, 0, kMaxResponseBudgetMiB, 64);
  if (!mib) return;
  controller_->resultStore().setResponseBudget(static_cast<std::size_t>(*mib) << 20);
  Profile().setValue(kResponseBudgetKey, *mib);
}

void CTrovikDlg::OnTimeLimits() {
  CTimeoutsDlg dialog(prompt_, this);
  dialog.connectTimeoutMs = connectTimeoutMs_;
  dialog.exchangeTimeoutMs = exchangeTimeoutMs_;
  if (dialog.exec() != QDialog::Accepted) return;
  connectTimeoutMs_ = dialog.connectTimeoutMs;
  exchangeTimeoutMs_ = dialog.exchangeTimeoutMs;
  QSettings profile = Profile();
  profile.setValue(kConnectTimeoutKey, connectTimeoutMs_);
  profile.setValue(kExchangeTimeoutKey, exchangeTimeoutMs_);
}

void CTrovikDlg::OnLabelViewer() {
  CLabelViewDlg viewer(prompt_, nullptr);
  viewer.exec();
}

void CTrovikDlg::OnTipOfTheDay() {
  CTipDlg::ShowFromMenu(prompt_, nullptr);
}

void CTrovikDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

// ---- runs ----------------------------------------------------------------------------------

void CTrovikDlg::OnSend() {
  if (closing_) return;
  const Run* before = controller_->run();
  controller_->OnSend();
  if (controller_->run() != before) {
    // A new run: its statistics and charts start afresh, and the results filter is what the box
    // says for the new run (a code the new run has not answered with yet leaves the box).
    filterCodes_.clear();
    fillFilterChoices();
    applyFilter();
    statistics_->clear();
    charts_->clear();
    statisticsTimer_.start();
  }
}

void CTrovikDlg::OnAbort() {
  controller_->OnAbort();
}

void CTrovikDlg::OnConnect() {
  controller_->OnConnect();
}

std::optional<RunSettings> CTrovikDlg::readSettings() {
  RunSettings s;
  const auto host = ReadTextField(prompt_, host_, kMaxHostLength);
  if (!host) return std::nullopt;
  const auto port = ReadIntField(prompt_, port_, kMinPort, kMaxPort);
  if (!port) return std::nullopt;
  const auto iterations = ReadIntField(prompt_, iterations_, 1, kMaxIterations);
  if (!iterations) return std::nullopt;
  const auto users = ReadIntField(prompt_, userCount_, 1, kMaxUserCount);
  if (!users) return std::nullopt;
  s.host = host->trimmed().toStdString();
  s.port = *port;
  s.iterations = *iterations;
  s.userCount = *users;
  s.prefixConnect = prefixConnect_->isChecked();
  s.suffixDisconnect = suffixDisconnect_->isChecked();
  s.connectTimeoutMs = connectTimeoutMs_;
  s.exchangeTimeoutMs = exchangeTimeoutMs_;
  return s;
}

std::vector<QueuedRequest> CTrovikDlg::requestQueue() {
  std::vector<QueuedRequest> rows;
  rows.reserve(static_cast<std::size_t>(queueCount()));
  for (int i = 0; i < queueCount(); ++i) {
    const QTreeWidgetItem* item = queue_->topLevelItem(i);
    const QByteArray message = item->text(1).toLatin1();
    rows.push_back(QueuedRequest{item->checkState(0) == Qt::Checked, item->text(0).toInt(),
                                 message.toStdString()});
  }
  return rows;
}

void CTrovikDlg::enableSettings(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{host_, port_, iterations_, userCount_,
                                                    iterationsSpin_, userCountSpin_}) {
    w->setEnabled(on);
  }
}

void CTrovikDlg::enableRunControls(bool on) {
  runControlsOn_ = on;
  for (QWidget* w :
       std::initializer_list<QWidget*>{queue_, prefixConnect_, suffixDisconnect_, clearQueue_}) {
    w->setEnabled(on);
  }
  updateSendState();
}

void CTrovikDlg::setBusy(bool busy) {
  if (busy) {
    if (busyDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busyDepth_ > 0 && --busyDepth_ == 0) {
    QApplication::restoreOverrideCursor();
  }
}

void CTrovikDlg::updateProgress() {
  const long total = controller_->progressTotal();
  if (total != progressTotal_) {
    progressTotal_ = total;
    progress_->setRange(0, static_cast<int>(std::clamp<long>(total, 1, INT_MAX)));
  }
  const long position = controller_->progressPosition();
  progress_->setValue(static_cast<int>(std::clamp<long>(position, 0, progress_->maximum())));
}

void CTrovikDlg::runChanged() {
  // Everything a run switches follows from the controller's state, whatever happened before.
  enableSettings(controller_->settingsUsable());
  enableRunControls(controller_->runControlsUsable());
  abort_->setEnabled(controller_->abortUsable());
  connect_->setText(controller_->connected() ? QStringLiteral("Disconnect")
                                             : QStringLiteral("Connect"));
  const bool connecting = controller_->phase() == RunPhase::Connecting;
  if (connecting != busyForRun_) {
    busyForRun_ = connecting;
    setBusy(connecting);
  }
  status_->setText(Q(controller_->statusText()));
  resultsModel_->takeNewRows();
  RefreshResults();
  followNewest();
}

void CTrovikDlg::RefreshResults() {
  // Only the rows on screen are read from the store; the others are read when they scroll in.
  const int first = std::max(0, results_->rowAt(0));
  int last = results_->rowAt(results_->viewport()->height() - 1);
  if (last < 0) last = resultsModel_->rowCount() - 1;
  resultsModel_->refresh(first, last);
  updateProgress();
}

void CTrovikDlg::runFinished(bool) {
  statisticsTimer_.stop();
  // Rows a filter took by their answers are in the list's order again.
  if (controller_->resultStore().filter().byAnswer()) resultsModel_->reset();
  resultsModel_->takeNewRows();
  RefreshResults();
  results_->viewport()->update();
  updateStatistics();
}

void CTrovikDlg::usePort(int port) {
  port_->setText(QString::number(port));
}

void CTrovikDlg::postSend() {
  QMetaObject::invokeMethod(this, &CTrovikDlg::OnSend, Qt::QueuedConnection);
}

bool CTrovikDlg::event(QEvent* event) {
  if (event->type() == kResultUpdateEvent) {
    // A notification soon after the last one waits for the rest of the interval; until it is
    // handled it stays pending, so the run posts nothing more in the meantime.
    const qint64 since =
        lastUpdate_.isValid() ? lastUpdate_.elapsed() : kNotificationInterval.count();
    if (since < kNotificationInterval.count()) {
      if (!deferredUpdate_.isActive()) {
        deferredUpdate_.start(static_cast<int>(kNotificationInterval.count() - since));
      }
    } else {
      handleResultUpdate();
    }
    return true;
  }
  return QDialog::event(event);
}

void CTrovikDlg::handleResultUpdate() {
  lastUpdate_.start();
  controller_->OnResultUpdate();
}

void CTrovikDlg::message(const std::string& text) {
  prompt_.information(this, Q(text), kAppTitle);
}

bool CTrovikDlg::askYesNo(const std::string& text) {
  return prompt_.question(this, Q(text), kAppTitle);
}

std::optional<std::string> CTrovikDlg::chooseFileToOpen(const std::string& folder,
                                                        const std::string& pattern) {
  const QString path = prompt_.openFileName(this, QString(), Q(folder + "/" + pattern), QString());
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

// ---- statistics, charts and the results filter ---------------------------------------------

void CTrovikDlg::updateStatistics() {
  const Run* run = controller_->run();
  if (!run || run->phase() == RunPhase::Idle) return;
  // Snapshots are taken only for what is on screen; a hidden tab catches up when it shows.
  // The results tab needs them only for the error codes its open filter box offers.
  QWidget* shown = tabs_->currentWidget();
  const bool needed = shown != results_ || filter_->view()->isVisible();
  if (!needed && !run->finished()) return;
  const stats::StatisticsSnapshot snapshot = run->statistics().snapshot();
  const double seconds = static_cast<double>(run->durationMicros()) / 1e6;
  if (shown == statistics_) statistics_->showStatistics(snapshot, seconds, run->finished());
  if (shown == charts_) charts_->showSeconds(snapshot.perSecond);
  filterCodes_ = report::ErrorCodes(snapshot);
  fillFilterChoices();
}

void CTrovikDlg::fillFilterChoices() {
  // Entries: all rows, errors only, each request type of the last run, each error code seen.
  const QString current = filter_->currentData().toString();
  QStringList entries = {QStringLiteral("all"), QStringLiteral("errors")};
  QStringList captions = {QStringLiteral("All rows"), QStringLiteral("Errors only")};
  if (const Run* run = controller_->run()) {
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
  if (keep < 0 && !current.isEmpty() && resultsModel_) applyFilter();
}

void CTrovikDlg::applyFilter() {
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
    if (const Run* run = controller_->run()) {
      for (const QueuedRequest& request : *run->plan().requests) {
        if (request.type() == type) filter.queueNumbers.push_back(request.number);
      }
    }
  }
  resultsModel_->setFilter(std::move(filter));
  RefreshResults();
}

void CTrovikDlg::followNewest() {
  if (!follow_->isChecked()) return;
  const std::int64_t newest = controller_->resultStore().newestShownAnswer();
  if (newest >= 0 && newest < resultsModel_->rowCount()) {
    results_->scrollTo(resultsModel_->index(static_cast<int>(newest), 0),
                       QAbstractItemView::EnsureVisible);
  }
}

void CTrovikDlg::OnSaveReport() {
  const Run* run = controller_->run();
  if (!run || run->phase() == RunPhase::Idle) {
    prompt_.information(this, QStringLiteral("There is no run to report on yet."), kAppTitle);
    return;
  }
  if (!run->finished()) {
    prompt_.information(this, QStringLiteral("The report is written once the run has ended."),
                        kAppTitle);
    return;
  }
  const QString path =
      prompt_.saveFileName(this, QString(), QString(), kReportFilter, QStringLiteral("html"));
  if (path.isEmpty()) return;
  const stats::StatisticsSnapshot snapshot = run->statistics().snapshot();
  const report::RunDescription description = report::DescribeRun(*run);
  if (auto error =
          report::WriteReportFile(path.toStdString(), report::HtmlReport(description, snapshot))) {
    prompt_.warning(this, Q(*error), kAppTitle);
  }
}

// ---- results list --------------------------------------------------------------------------

bool CTrovikDlg::refuseDuringRun() {
  if (!controller_->runInProgress()) return false;
  prompt_.information(this, QString::fromLatin1(controller_->runInProgressText()), kAppTitle);
  return true;
}

void CTrovikDlg::OnResultsHeaderClicked(int column) {
  if (refuseDuringRun()) return;
  sortColumn_ = column;
  resultsModel_->sortBy(sortColumn_, sortDescending_);
  sortDescending_ = !sortDescending_;
  RefreshResults();
}

void CTrovikDlg::OnClearResults() {
  if (refuseDuringRun()) return;
  controller_->resultStore().clear();
  resultsModel_->reset();
}

// ---- leaving -------------------------------------------------------------------------------

void CTrovikDlg::accept() {}

void CTrovikDlg::reject() {
  if (!prompt_.question(this, kExitQuestion, kAppTitle)) return;
  shutdownRuns();
  QDialog::reject();
}

void CTrovikDlg::shutdownRuns() {
  if (closing_) return;
  closing_ = true;
  // The run stops at once: its sockets are shut down and every wait of it ends.
  controller_->Shutdown();
  if (busyForRun_) {
    busyForRun_ = false;
    setBusy(false);
  }
}

}  // namespace corvane::ui
