// A report list whose every cell can be edited in place, spreadsheet-style: a click on a cell
// opens a one-line editor (CEditCell) exactly over it, and the keyboard moves that editor from
// cell to cell, each cell taking the typed text as the editor leaves it. The message editor's
// element grid is one.
#pragma once

#include <QString>
#include <QTableWidget>
#include <optional>

#include "editor/CellEditHost.h"

class CGridListCtrl : public QTableWidget, public CellEditHost {
  Q_OBJECT
 public:
  // `newRowText` is what AppendRow puts into the first column of a new row.
  explicit CGridListCtrl(const QString& newRowText, QWidget* parent = nullptr);
  ~CGridListCtrl() override;

  // Adds a column with its heading; `alignment` (left, right or centred) is the column's
  // format: its heading, its cells and an editor opened over it are aligned that way.
  void InsertColumn(int column, const QString& heading, Qt::Alignment alignment, int width);
  Qt::Alignment ColumnAlignment(int column) const;

  // Cell texts; an absent cell reads as the empty text.
  QString ItemText(int row, int column) const;
  void SetItemText(int row, int column, const QString& text);

  // Whether clicks open editors (on by default). A list without it only selects.
  void SetEditLabels(bool editLabels) { editLabels_ = editLabels; }
  bool EditLabels() const { return editLabels_; }

  // Opens an editor over the cell, scrolling the row and the column into view, and gives it the
  // keyboard focus. None when the row does not exist, the column does not exist or is narrower
  // than 5 pixels.
  CEditCell* BeginCellEdit(int row, int column) override;

  // The row under a point of the viewport, -1 if none; `column` (set to 0 first) receives the
  // column under it. A point on the border between two columns belongs to the left one.
  int CellFromPoint(const QPoint& point, int* column = nullptr) const;

  // Appends a row at index `rowCount`: first column `newRowText`, second column empty; then
  // column 2 is made as wide as its heading and its contents. Returns the new row's index.
  int AppendRow(int rowCount);

  // The full text of a cell too narrow to show all of it, as its tooltip; empty when the whole
  // text shows. Hovering over such a cell shows it.
  QString CellToolTip(int row, int column) const;

  // Rows that fit wholly into the viewport.
  int RowsPerPage() const override;

  // The editor open over a cell, or none.
  CEditCell* ActiveEditor() const;
  // Commits and closes an open editor at once; hosts call it before they move or remove rows.
  void EndCellEdit();

  // An editor's commit: the text goes into the cell unless the edit was cancelled (no text).
  void OnEndLabelEdit(int row, int column, const std::optional<QString>& text) override;

  QTableWidget* CellTable() override { return this; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // Scrolling moves the cells under an open editor, so the editor commits and closes first.
  void TakeFocusBeforeScrolling();
  void FitRowHeightToFont();

  QString newRowText_;
  bool editLabels_ = true;
};
