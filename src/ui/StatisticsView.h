// The statistics tab of the main window: one row per request type and a total row, with the
// requests, answers, errors by code, the response-time figures and the request rate, as the
// run's statistics give them; an open-model run's table adds the dropped requests and the
// latencies from the intended start. Shown live during a run and final at its end; copyable as
// text.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "report/StatisticsTable.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace corvane::stats {
struct StatisticsSnapshot;
}

namespace corvane::ui {

class StatisticsView : public QWidget {
  Q_OBJECT
 public:
  explicit StatisticsView(QWidget* parent = nullptr);

  // Shows the figures of a snapshot. `seconds` is how long the run has taken so far; `final`
  // says whether the run has ended; `openModel` whether it is an open-model run, whose table
  // has the columns of its dropped requests and latencies from the intended start.
  void showStatistics(const stats::StatisticsSnapshot& snapshot, double seconds, bool final,
                      bool openModel = false);
  // No run yet, or its results were cleared.
  void clear();

  // The table as tab-separated text, as Copy puts it on the clipboard.
  QString text() const;
  QTableWidget* table() const { return table_; }
  QPushButton* saveReportButton() const { return saveReport_; }

 private:
  void copyToClipboard();

  QLabel* state_ = nullptr;
  QTableWidget* table_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* saveReport_ = nullptr;
  std::vector<report::StatisticsRow> rows_;
  std::vector<std::string> codes_;
  bool openModel_ = false;
};

}  // namespace corvane::ui
