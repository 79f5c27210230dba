// The run views of the main window: the Results, Statistics and Charts tabs, the results filter
// and Follow, sorting and clearing the results, showing a response, and what is written from
// them (the report, the result log) and the memory their response texts may take.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "editor/MsgViewDlg.h"
#include "files/RequestFile.h"
#include "files/ResultRowText.h"
#include "widgets/Prompt.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTabWidget;
class QTableView;
class QWidget;

namespace corvane {
class RunSession;
}

namespace corvane::ui {

class DialogUnits;
class ResultsModel;
class RunCharts;
class StatisticsView;
class WindowGrowth;

// How often the statistics and charts follow a run.
inline constexpr int kStatisticsInterval = 1000;

class RunViewsPanel : public QObject {
  Q_OBJECT
 public:
  // Creates the tabs and their controls on `dialog`, placed in its dialog units; a larger window
  // gives them the extra height the queue leaves (1 - `queueShare`).
  RunViewsPanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth, PromptSeam& prompt,
                const EditorServices& editor, RunSession& session, double queueShare);

  ResultsModel& model() { return *model_; }
  QTableView* resultsList() const { return results_; }
  QTabWidget* tabs() const { return tabs_; }
  StatisticsView* statistics() const { return statistics_; }
  RunCharts* charts() const { return charts_; }
  QComboBox* filterBox() const { return filter_; }
  QCheckBox* followBox() const { return follow_; }
  QPushButton* clearButton() const { return clear_; }

  // A new run: its statistics and charts start afresh, and the results filter is what the box
  // says for the new run.
  void runStarted();
  // The run's rows changed: new rows are taken, the visible ones refreshed.
  void runChanged();
  // A normal run ended: the last rows, statistics and charts.
  void runFinished();

  // Hands out the cell texts of every results row, in the list's order.
  void forEachResultText(const std::function<void(const ResultRowText&)>& visit) const;
  std::size_t resultCount() const;

  // The response column takes the width the other columns leave, until a person sets it.
  void fitResponseColumn();
  // The statistics and charts tabs show the run's figures now (the one on screen).
  void updateStatistics();
  // The results list shows what the filter box says.
  void applyFilter();
  void RefreshResults();

  // Commands.
  void OnResultsHeaderClicked(int column);
  void OnClearResults();
  void OnResultsDoubleClicked();
  void OnOpenResultWindow();
  // Saves the last run's settings, figures and charts as one HTML file.
  void OnSaveReport();
  void OnExportResult();
  // Asks how much memory response texts may take and keeps the answer in the profile.
  void OnResponseBudget();

 private:
  bool refuseDuringRun();
  // Shows a response element by element.
  void showResponse(const QString& response);
  // The filter box offers all rows, errors only, the last run's request types and the error
  // codes seen.
  void fillFilterChoices();
  // Scrolls the results list to the newest answer it shows, when Follow is on.
  void followNewest();

  QWidget& dialog_;
  PromptSeam& prompt_;
  const EditorServices& editor_;
  RunSession& session_;
  ResultsModel* model_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTableView* results_ = nullptr;
  StatisticsView* statistics_ = nullptr;
  RunCharts* charts_ = nullptr;
  QWidget* resultsBar_ = nullptr;
  QComboBox* filter_ = nullptr;
  QCheckBox* follow_ = nullptr;
  QPushButton* clear_ = nullptr;
  std::vector<std::string> filterCodes_;
  QTimer statisticsTimer_;
  bool responseWidthSet_ = false;
  bool fittingColumns_ = false;
  int sortColumn_ = 0;
  bool sortDescending_ = true;
};

// The memory kept for response texts, from the profile ([Results] ResponseBudgetMiB).
std::size_t ResponseBudgetSetting();

}  // namespace corvane::ui
