// The tester's main window: the run settings, the request queue, the results list, the
// progress bar and the status line, and the buttons and menus through which every feature is
// reached. It owns the run controller and is the owner its virtual users notify.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <functional>
#include <memory>

#include "editor/MsgViewDlg.h"
#include "engine/Prompter.h"
#include "engine/RunController.h"
#include "engine/RunHost.h"
#include "engine/ServerLauncher.h"
#include "files/RequestFile.h"
#include "files/ResultRowText.h"
#include "widgets/Prompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace corvane::ui {

class ResultsModel;
class RunCharts;
class StatisticsView;
class UpDownControl;

// The event that a run's notification becomes on the window.
inline const QEvent::Type kResultUpdateEvent = static_cast<QEvent::Type>(QEvent::User + 100);

inline const QString kNormalModeTitle = QStringLiteral("Corvane Stress Tester - [Normal Mode]");
inline const QString kRampupModeTitle = QStringLiteral("Corvane Stress Tester - [Rampup Mode]");
// How often the statistics and charts follow a run.
inline constexpr int kStatisticsInterval = 1000;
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

  RunController& controller() { return *controller_; }
  ResultsModel& resultsModel() { return *resultsModel_; }
  QTreeWidget* queueList() const { return queue_; }
  QTableView* resultsList() const { return results_; }
  QTabWidget* resultTabs() const { return tabs_; }
  StatisticsView* statisticsView() const { return statistics_; }
  RunCharts* runCharts() const { return charts_; }
  QComboBox* resultsFilter() const { return filter_; }
  QCheckBox* followNewestBox() const { return follow_; }

  // Whether the tip of the day may show when the window first appears.
  bool startupTips = true;

  // Queue rows, top to bottom.
  int queueCount() const;
  QString queueMessage(int row) const;
  bool queueChecked(int row) const;
  void appendQueueRow(const QString& message, bool checked);
  // Appends the request lines of a file; false (with a message) when it cannot be read.
  bool loadRequestFile(const QString& path);

  // Commands.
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
  // Asks how much memory response texts may take and keeps the answer in the profile.
  void OnResponseBudget();
  // Asks for the connect and exchange time limits of runs and keeps them in the profile.
  void OnTimeLimits();
  void OnTipOfTheDay();
  void OnLabelViewer();
  void OnAbout();
  void EditSelectedRequest();
  void OnResultsDoubleClicked();
  void OnOpenResultWindow();
  void OnReplaceValues();
  void OnResultsHeaderClicked(int column);
  void RefreshResults();
  // Saves the last run's settings, figures and charts as one HTML file.
  void OnSaveReport();
  // The statistics and charts tabs show the run's figures now (the one on screen).
  void updateStatistics();
  // The results list shows what the filter box says.
  void applyFilter();

  // The popup menus of the Save and Options buttons.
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
  void buildControls();
  void UpdateQueueButtons();
  void RenumberQueue();
  void updateSendState();
  int selectedQueueRow() const;
  void selectQueueRow(int row);
  void moveSelected(int offset);
  // Opens the message editor on a request; true when it ended with OK.
  bool editMessage(QString& text);
  // Shows a response element by element.
  void showResponse(const QString& response);
  void save(SaveMode mode);
  // Hands out the cell texts of every results row, in the list's order.
  void forEachResultText(const std::function<void(const ResultRowText&)>& visit) const;
  void updateProgress();
  // The controls a run switches, as the run's phase says: host, port, iterations and user
  // count; the queue, its check boxes, Clear and Send; Abort.
  void enableSettings(bool on);
  void enableRunControls(bool on);
  void setBusy(bool busy);
  // Stops a run in progress and waits for it before the window goes.
  void shutdownRuns();
  bool refuseDuringRun();
  void handleResultUpdate();
  // The filter box offers all rows, errors only, the last run's request types and the error
  // codes seen.
  void fillFilterChoices();
  // Scrolls the results list to the newest answer it shows, when Follow is on.
  void followNewest();
  // The response column takes the width the other columns leave, until a person sets it.
  void fitResponseColumn();

  PromptSeam& prompt_;
  // What every message editor the window opens is given: the prompt seam, the import from the
  // mapping database and the label viewer.
  EditorServices editorServices_;
  std::unique_ptr<ServerLauncher> ownLauncher_;
  ServerLauncher* launcher_;
  std::unique_ptr<RunController> controller_;
  ResultsModel* resultsModel_ = nullptr;

  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* iterations_ = nullptr;
  QLineEdit* userCount_ = nullptr;
  UpDownControl* iterationsSpin_ = nullptr;
  UpDownControl* userCountSpin_ = nullptr;
  QCheckBox* prefixConnect_ = nullptr;
  QCheckBox* suffixDisconnect_ = nullptr;
  QTreeWidget* queue_ = nullptr;
  QTableView* results_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* abort_ = nullptr;
  QPushButton* clearQueue_ = nullptr;
  QPushButton* clearResults_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* options_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  StatisticsView* statistics_ = nullptr;
  RunCharts* charts_ = nullptr;
  QWidget* resultsBar_ = nullptr;
  QComboBox* filter_ = nullptr;
  QCheckBox* follow_ = nullptr;
  std::vector<std::string> filterCodes_;
  QTimer statisticsTimer_;
  bool responseWidthSet_ = false;
  bool fittingColumns_ = false;

  int sortColumn_ = 0;
  bool sortDescending_ = true;
  long progressTotal_ = 0;
  int connectTimeoutMs_ = 0;  // 0: wait as long as it takes
  int exchangeTimeoutMs_ = 0;
  int busyDepth_ = 0;
  bool busyForRun_ = false;
  bool shownOnce_ = false;
  bool closing_ = false;
  bool runControlsOn_ = true;
  QElapsedTimer lastUpdate_;
  QTimer deferredUpdate_;
};

}  // namespace corvane::ui
