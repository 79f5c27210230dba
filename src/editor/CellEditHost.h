// What a cell editor (CEditCell) needs of the list whose cell it edits. The editor knows its
// list only through this; the list, which opens the editors, knows both.
#pragma once

#include <QString>
#include <optional>

class CEditCell;
class QTableWidget;

class CellEditHost {
 public:
  // The list as a widget: the editor lies on its viewport, takes its font and hands the
  // keyboard focus back to it.
  virtual QTableWidget* CellTable() = 0;
  // Rows that fit wholly into the viewport: how far Page Up and Page Down move the editor.
  virtual int RowsPerPage() const = 0;
  // Opens an editor over another cell; none when that cell cannot be edited.
  virtual CEditCell* BeginCellEdit(int row, int column) = 0;
  // An editor's commit: its text, or none when the edit was cancelled.
  virtual void OnEndLabelEdit(int row, int column, const std::optional<QString>& text) = 0;

 protected:
  ~CellEditHost() = default;
};
