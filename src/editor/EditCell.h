// The one-line editor that a list such as CGridListCtrl opens over a cell. It keeps every key that
// moves between cells (Tab, Shift+Tab, Enter, Escape, arrows, Page Up/Down, Ctrl+Home/End) from the
// window that hosts the list, commits its text into the cell whenever it loses the keyboard
// focus, and then deletes itself.
#pragma once

#include <QLineEdit>
#include <QPointer>

class CellEditHost;
class QTableWidget;

class CEditCell : public QLineEdit {
  Q_OBJECT
 public:
  enum { IDC_EDIT_CELL = 1001 };

  // A child of the list's viewport, showing `initialText`.
  CEditCell(CellEditHost* list, int row, int column, const QString& initialText);

  int Row() const { return row_; }
  int Column() const { return column_; }
  QString InitialText() const { return initialText_; }
  bool Cancelled() const { return cancelled_; }
  // False once the editor has committed and is going away.
  bool IsOpen() const { return !ended_; }

  // Hands the current text (or, after Escape, no text) to the list for the cell.
  void CommitCellEdit();
  // Commits once and goes away; later calls do nothing.
  void EndEdit();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Opens the editor of another cell; when there is none this editor stays open.
  void MoveTo(int row, int column);
  // Widens the editor to its text, up to the list's right edge; it never shrinks.
  void GrowToText();

  // The list as a widget, which tells when it is gone, and what the editor asks of it.
  QPointer<QTableWidget> list_;
  CellEditHost* host_;
  int row_;
  int column_;
  QString initialText_;
  bool cancelled_ = false;
  bool ended_ = false;
};
