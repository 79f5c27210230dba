// The request queue of the main window: the list of messages with their check boxes and
// numbers, the buttons that edit it (Add, Edit, Delete, Up, Down, Copy, Clear, Select All,
// Invert Sel) and loading and saving request files.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "editor/MsgViewDlg.h"
#include "engine/QueuedRequest.h"
#include "files/RequestFile.h"
#include "files/ResultRowText.h"
#include "widgets/Prompt.h"

class QPushButton;
class QTreeWidget;
class QWidget;

namespace corvane::ui {

class DialogUnits;
class WindowGrowth;

class RequestQueuePanel : public QObject {
  Q_OBJECT
 public:
  // Creates the queue's controls on `dialog`, placed in its dialog units; a larger window gives
  // the list `heightShare` of the extra height.
  RequestQueuePanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth,
                    PromptSeam& prompt, const EditorServices& editor, double heightShare);

  QTreeWidget* list() const { return queue_; }

  // Rows, top to bottom.
  int count() const;
  QString message(int row) const;
  bool checked(int row) const;
  void append(const QString& message, bool checked);
  // Every row as a run takes it: check state, number and message.
  std::vector<QueuedRequest> requests() const;

  // Appends the request lines of a file; false (with a message) when it cannot be read.
  bool loadFile(const QString& path);
  // Saves the queue, the results or both as a request file, asking where; the path written, or
  // an empty text when nothing was (nothing to save, cancelled, or a message said why not).
  QString save(SaveMode mode, std::size_t resultCount, const ResultTextSource& results);

  // While a run holds it, the list and Clear are disabled.
  void setUsable(bool usable);

  // Commands.
  void OnAddRequest();
  void EditSelectedRequest();
  void OnDeleteRequest();
  void OnMoveUp();
  void OnMoveDown();
  void OnCopyRequest();
  void OnClearQueue();
  void OnSelectAll();
  void OnInvertChecks();
  void OnLoadRequests();
  void OnReplaceValues();

 signals:
  // Rows were added or removed.
  void countChanged();
  // A request file was loaded; `path` names it.
  void fileLoaded(const QString& path);

 private:
  void updateButtons();
  void renumber();
  int selectedRow() const;
  void selectRow(int row);
  void moveSelected(int offset);
  // Opens the message editor on a request; true when it ended with OK.
  bool editMessage(QString& text);

  QWidget& dialog_;
  PromptSeam& prompt_;
  const EditorServices& editor_;
  QTreeWidget* queue_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
  QPushButton* clear_ = nullptr;
};

}  // namespace corvane::ui
