// The tester's main window. It owns the window's side of runs (the run session) and four parts,
// each with one job: the request queue, the settings and run controls, the run views (results,
// statistics, charts) and the menus. The window lays them out together, names the commands a
// person can give, and is the host and the prompter of the run controller.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <memory>

#include "editor/MsgViewDlg.h"
#include "engine/Prompter.h"
#include "engine/RunHost.h"
#include "engine/ServerLauncher.h"
#include "files/RequestFile.h"
#include "session/RunSession.h"
#include "widgets/Prompt.h"

class QCheckBox;
class QComboBox;
class QTabWidget;
class QTableView;
class QTreeWidget;

namespace corvane::ui {

class MainMenus;
class RequestQueuePanel;
class ResultsModel;
class RunCharts;
class RunControlsPanel;
class RunViewsPanel;
class StatisticsView;

// The event that a run's notification becomes on the window.
inline const QEvent::Type kResultUpdateEvent = static_cast<QEvent::Type>(QEvent::User + 100);

inline const QString kNormalModeTitle = QStringLiteral("Corvane Stress Tester - [Normal Mode]");
inline const QString kRampupModeTitle = QStringLiteral("Corvane Stress Tester - [Rampup Mode]");
inline const QString kExitQuestion = QStringLiteral("Do you want to exit TestCorvane?");

class CTrovikDlg : public QDialog, public RunHost, public Prompter {
  Q_OBJECT
 public:
  // Every message, question and file dialog of the window and of the windows it opens goes
  // through `prompt`. `launcher` finds and starts the server; the window's own (the control
  // endpoint and the programs beside the tester) when none is given.
  explicit CTrovikDlg(PromptSeam& prompt, QWidget* parent = nullptr,
                      ServerLauncher* launcher = nullptr);
  ~CTrovikDlg() override;

  RunSession& session() { return *session_; }
  RunController& controller() { return session_->controller(); }
  RequestQueuePanel& queue() { return *queue_; }
  RunControlsPanel& runControls() { return *runControls_; }
  RunViewsPanel& runViews() { return *views_; }

  ResultsModel& resultsModel();
  QTreeWidget* queueList() const;
  QTableView* resultsList() const;
  QTabWidget* resultTabs() const;
  StatisticsView* statisticsView() const;
  RunCharts* runCharts() const;
  QComboBox* resultsFilter() const;
  QCheckBox* followNewestBox() const;

  // Whether the tip of the day may show when the window first appears.
  bool startupTips = true;

  // Queue rows, top to bottom.
  int queueCount() const;
  QString queueMessage(int row) const;
  bool queueChecked(int row) const;
  void appendQueueRow(const QString& message, bool checked);
  // Appends the request lines of a file; false (with a message) when it cannot be read. The
  // title names the file, and the load profile beside it (FILE.load) becomes the next runs'.
  bool loadRequestFile(const QString& path);

  // The commands a person gives, each done by the part it belongs to.
  void OnSend();
  void OnAbort();
  void OnConnect();
  void OnAddRequest();
  void OnDeleteRequest();
  void OnMoveUp();
  void OnMoveDown();
  void OnCopyRequest();
  void OnClearQueue();
  void OnClearResults();
  void OnSelectAll();
  void OnInvertChecks();
  void OnLoadRequests();
  void OnSaveRequests();
  void OnSaveResults();
  void OnSaveBoth();
  void OnExportResult();
  void OnRampupSettings();
  void OnResponseBudget();
  void OnTimeLimits();
  void OnIoThreads();
  void OnLoadProfile();
  void OnTipOfTheDay();
  void OnLabelViewer();
  void OnAbout();
  void EditSelectedRequest();
  void OnResultsDoubleClicked();
  void OnOpenResultWindow();
  void OnReplaceValues();
  void OnResultsHeaderClicked(int column);
  void OnSaveReport();
  void OnSaveButton();
  void OnOptionsButton();

  // The Enter key and the OK command do nothing; Escape and the close box ask first.
  void accept() override;
  void reject() override;

  // RunHost
  std::optional<RunSettings> readSettings() override;
  std::vector<QueuedRequest> requestQueue() override;
  void runChanged() override;
  void runFinished(bool aborted) override;
  void postSend() override;
  void usePort(int port) override;

  // Prompter
  void message(const std::string& text) override;
  bool askYesNo(const std::string& text) override;
  std::optional<std::string> chooseFileToOpen(const std::string& folder,
                                              const std::string& pattern) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The title says the mode and, once a request file was loaded, its name.
  void updateTitle();
  void save(SaveMode mode);
  // Stops a run in progress and waits for it before the window goes.
  void shutdownRuns();

  PromptSeam& prompt_;
  // What every message editor the window opens is given: the prompt seam, the import from the
  // mapping database and the label viewer.
  EditorServices editorServices_;
  std::unique_ptr<ServerLauncher> ownLauncher_;
  ServerLauncher* launcher_;
  std::unique_ptr<RunSession> session_;
  RequestQueuePanel* queue_ = nullptr;
  RunControlsPanel* runControls_ = nullptr;
  RunViewsPanel* views_ = nullptr;
  MainMenus* menus_ = nullptr;
  QString loadedFile_;
  QTimer deferredUpdate_;
  bool shownOnce_ = false;
  bool closing_ = false;
};

}  // namespace corvane::ui
