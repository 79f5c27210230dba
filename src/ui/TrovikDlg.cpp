#include "ui/TrovikDlg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>

#include "label/LabelViewDlg.h"
#include "label/LabelViewer.h"
#include "ui/AboutDlg.h"
#include "ui/MainMenus.h"
#include "ui/PanelButton.h"
#include "ui/RequestQueuePanel.h"
#include "ui/RunControlsPanel.h"
#include "ui/RunViewsPanel.h"
#include "ui/StatusIcons.h"
#include "ui/TipDlg.h"
#include "ui/ToolTips.h"
#include "ui/WindowServerLauncher.h"
#include "widgets/DialogUnits.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

// A larger window gives the queue this share of the extra height and the tabs below the rest.
constexpr double kQueueShare = 0.3;

}  // namespace

CTrovikDlg::CTrovikDlg(PromptSeam& prompt, QWidget* parent, ServerLauncher* launcher)
    : QDialog(parent),
      prompt_(prompt),
      editorServices_{prompt, DatabaseImport(prompt),
                      [&prompt](const QString& labelText) { ViewLabel(prompt, labelText); }},
      ownLauncher_(launcher ? nullptr : std::make_unique<WindowServerLauncher>()),
      launcher_(launcher ? launcher : ownLauncher_.get()),
      session_(std::make_unique<RunSession>(
          *this, *this, *launcher_,
          // Called on a run's threads: posts, never waits.
          [this] { QCoreApplication::postEvent(this, new QEvent(kResultUpdateEvent)); },
          ResponseBudgetSetting())) {
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  const DialogUnits du(font());
  resize(du.size(373, 329));
  auto* growth = new WindowGrowth(this);

  runControls_ = new RunControlsPanel(*this, du, *growth, prompt_, *session_, kQueueShare);
  queue_ = new RequestQueuePanel(*this, du, *growth, prompt_, editorServices_, kQueueShare);
  views_ = new RunViewsPanel(*this, du, *growth, prompt_, editorServices_, *session_, kQueueShare);
  menus_ = new MainMenus(*this, du, *growth);
  auto* exit = MakeButton(this, du, 2, QStringLiteral("&Exit"), 333, 308, 33, 14);
  growth->follow(exit, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("Main"));

  connect(runControls_, &RunControlsPanel::sendRequested, this, &CTrovikDlg::OnSend);
  connect(runControls_, &RunControlsPanel::abortRequested, this, &CTrovikDlg::OnAbort);
  connect(runControls_, &RunControlsPanel::connectRequested, this, &CTrovikDlg::OnConnect);
  connect(runControls_, &RunControlsPanel::modeChanged, this, &CTrovikDlg::updateTitle);
  connect(queue_, &RequestQueuePanel::countChanged, this,
          [this] { runControls_->setQueueCount(queue_->count()); });
  connect(queue_, &RequestQueuePanel::fileLoaded, this, [this](const QString& path) {
    loadedFile_ = QFileInfo(path).fileName();
    updateTitle();
    runControls_->readLoadProfileBeside(path);
  });
  connect(exit, &QPushButton::clicked, this, &CTrovikDlg::reject);

  // Tab order follows the layout's order of controls, the port field first.
  const int order[] = {1001, 1000, 1002, 1003, 1009, 1010, 1005, 1006, 1008, 2,    1011, 1007,
                       1004, 1018, 1019, 1012, 1015, 1020, 1021, 1022, 1023, 1035, 1036};
  QWidget* previous = nullptr;
  for (const int id : order) {
    QWidget* control = nullptr;
    for (QWidget* child : findChildren<QWidget*>()) {
      if (ControlId(child) == id) control = child;
    }
    if (previous && control) setTabOrder(previous, control);
    if (control) previous = control;
  }
  for (QWidget* child : findChildren<QWidget*>()) {
    const QString tip = ToolTipText(ControlId(child));
    if (!tip.isEmpty()) child->setToolTip(tip);
  }
  // Send and Abort answer to keys of their own, which their tooltips name.
  for (QPushButton* button : {runControls_->sendButton(), runControls_->abortButton()}) {
    button->setToolTip(button->toolTip() + QStringLiteral(" (") +
                       button->shortcut().toString(QKeySequence::NativeText) + QStringLiteral(")"));
  }
  updateTitle();
  deferredUpdate_.setSingleShot(true);
  connect(&deferredUpdate_, &QTimer::timeout, this, [this] { controller().OnResultUpdate(); });
}

CTrovikDlg::~CTrovikDlg() {
  shutdownRuns();
}

ResultsModel& CTrovikDlg::resultsModel() {
  return views_->model();
}
QTreeWidget* CTrovikDlg::queueList() const {
  return queue_->list();
}
QTableView* CTrovikDlg::resultsList() const {
  return views_->resultsList();
}
QTabWidget* CTrovikDlg::resultTabs() const {
  return views_->tabs();
}
StatisticsView* CTrovikDlg::statisticsView() const {
  return views_->statistics();
}
RunCharts* CTrovikDlg::runCharts() const {
  return views_->charts();
}
QComboBox* CTrovikDlg::resultsFilter() const {
  return views_->filterBox();
}
QCheckBox* CTrovikDlg::followNewestBox() const {
  return views_->followBox();
}

void CTrovikDlg::updateTitle() {
  QString title = controller().rampup.rampupEnabled ? kRampupModeTitle : kNormalModeTitle;
  if (!loadedFile_.isEmpty()) title += QStringLiteral(" - ") + loadedFile_;
  setWindowTitle(title);
}

void CTrovikDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (views_) views_->fitResponseColumn();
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

// ---- the queue -----------------------------------------------------------------------------

int CTrovikDlg::queueCount() const {
  return queue_->count();
}
QString CTrovikDlg::queueMessage(int row) const {
  return queue_->message(row);
}
bool CTrovikDlg::queueChecked(int row) const {
  return queue_->checked(row);
}
void CTrovikDlg::appendQueueRow(const QString& message, bool checked) {
  queue_->append(message, checked);
}
bool CTrovikDlg::loadRequestFile(const QString& path) {
  return queue_->loadFile(path);
}
void CTrovikDlg::OnAddRequest() {
  queue_->OnAddRequest();
}
void CTrovikDlg::OnDeleteRequest() {
  queue_->OnDeleteRequest();
}
void CTrovikDlg::OnMoveUp() {
  queue_->OnMoveUp();
}
void CTrovikDlg::OnMoveDown() {
  queue_->OnMoveDown();
}
void CTrovikDlg::OnCopyRequest() {
  queue_->OnCopyRequest();
}
void CTrovikDlg::OnClearQueue() {
  queue_->OnClearQueue();
}
void CTrovikDlg::OnSelectAll() {
  queue_->OnSelectAll();
}
void CTrovikDlg::OnInvertChecks() {
  queue_->OnInvertChecks();
}
void CTrovikDlg::OnLoadRequests() {
  queue_->OnLoadRequests();
}
void CTrovikDlg::EditSelectedRequest() {
  queue_->EditSelectedRequest();
}
void CTrovikDlg::OnReplaceValues() {
  queue_->OnReplaceValues();
}

void CTrovikDlg::save(SaveMode mode) {
  const QString path = queue_->save(mode, views_->resultCount(),
                                    [this](const std::function<void(const ResultRowText&)>& visit) {
                                      views_->forEachResultText(visit);
                                    });
  // A file that holds the queue takes its load profile with it; responses alone have none.
  if (!path.isEmpty() && mode != SaveMode::Results) runControls_->saveLoadProfileBeside(path);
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

// ---- the run views -------------------------------------------------------------------------

void CTrovikDlg::OnClearResults() {
  views_->OnClearResults();
}
void CTrovikDlg::OnResultsHeaderClicked(int column) {
  views_->OnResultsHeaderClicked(column);
}
void CTrovikDlg::OnResultsDoubleClicked() {
  views_->OnResultsDoubleClicked();
}
void CTrovikDlg::OnOpenResultWindow() {
  views_->OnOpenResultWindow();
}
void CTrovikDlg::OnSaveReport() {
  views_->OnSaveReport();
}
void CTrovikDlg::OnExportResult() {
  views_->OnExportResult();
}
void CTrovikDlg::OnResponseBudget() {
  views_->OnResponseBudget();
}

// ---- settings, menus and the windows they open ---------------------------------------------

void CTrovikDlg::OnRampupSettings() {
  runControls_->OnRampupSettings();
}
void CTrovikDlg::OnTimeLimits() {
  runControls_->OnTimeLimits();
}
void CTrovikDlg::OnIoThreads() {
  runControls_->OnIoThreads();
}
void CTrovikDlg::OnLoadProfile() {
  runControls_->OnLoadProfile();
}
void CTrovikDlg::OnSaveButton() {
  menus_->OnSaveButton();
}
void CTrovikDlg::OnOptionsButton() {
  menus_->OnOptionsButton();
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
  const Run* before = controller().run();
  controller().OnSend();
  if (controller().run() != before) views_->runStarted();
}

void CTrovikDlg::OnAbort() {
  controller().OnAbort();
}

void CTrovikDlg::OnConnect() {
  controller().OnConnect();
}

std::optional<RunSettings> CTrovikDlg::readSettings() {
  return runControls_->readSettings();
}

std::vector<QueuedRequest> CTrovikDlg::requestQueue() {
  return queue_->requests();
}

void CTrovikDlg::runChanged() {
  runControls_->showRun();
  queue_->setUsable(session_->runControlsUsable());
  views_->runChanged();
}

void CTrovikDlg::runFinished(bool) {
  views_->runFinished();
}

void CTrovikDlg::usePort(int port) {
  runControls_->usePort(port);
}

void CTrovikDlg::postSend() {
  QMetaObject::invokeMethod(this, &CTrovikDlg::OnSend, Qt::QueuedConnection);
}

bool CTrovikDlg::event(QEvent* event) {
  if (event->type() == kResultUpdateEvent) {
    // Handled when the pump says it is due; until then it stays pending, so the run posts
    // nothing more in the meantime.
    if (!deferredUpdate_.isActive()) {
      deferredUpdate_.start(static_cast<int>(controller().pump().dueIn().count()));
    }
    return true;
  }
  return QDialog::event(event);
}

void CTrovikDlg::message(const std::string& text) {
  prompt_.information(this, QString::fromStdString(text), kAppTitle);
}

bool CTrovikDlg::askYesNo(const std::string& text) {
  return prompt_.question(this, QString::fromStdString(text), kAppTitle);
}

std::optional<std::string> CTrovikDlg::chooseFileToOpen(const std::string& folder,
                                                        const std::string& pattern) {
  const QString path =
      prompt_.openFileName(this, QString(), QString::fromStdString(folder + "/" + pattern), {});
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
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
  controller().Shutdown();
  runControls_->release();
}

}  // namespace corvane::ui
