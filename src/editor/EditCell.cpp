#include "editor/EditCell.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>
#include <optional>

#include "editor/CellEditHost.h"
#include "widgets/DialogUnits.h"

namespace {

// Keys that belong to the editor even when the window hosting the list would take them as
// shortcuts: Enter and Escape must not end the dialog, Tab must not move the dialog's focus.
bool IsCellKey(const QKeyEvent* key) {
  if (key->modifiers() & Qt::ControlModifier) return true;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

}  // namespace

CEditCell::CEditCell(CellEditHost* list, int row, int column, const QString& initialText)
    : QLineEdit(list->CellTable()->viewport()),
      list_(list->CellTable()),
      host_(list),
      row_(row),
      column_(column),
      initialText_(initialText) {
  corvane::ui::SetControlId(this, IDC_EDIT_CELL);
  setFont(list_->font());
  setText(initialText);
}

void CEditCell::CommitCellEdit() {
  if (!list_) return;
  host_->OnEndLabelEdit(row_, column_, cancelled_ ? std::nullopt : std::optional(text()));
}

void CEditCell::EndEdit() {
  if (ended_) return;
  ended_ = true;
  CommitCellEdit();
  if (hasFocus() && list_) list_->setFocus(Qt::OtherFocusReason);
  hide();
  deleteLater();
}

bool CEditCell::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && IsCellKey(static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  // Tab and Shift+Tab would otherwise move the focus along the dialog before any key handler.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      keyPressEvent(key);
      return true;
    }
  }
  return QLineEdit::event(event);
}

void CEditCell::keyPressEvent(QKeyEvent* event) {
  event->accept();
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  // Tab and Shift+Tab walk the first three columns only; further ones are reached by mouse.
  const int key = event->key() == Qt::Key_Tab && shift ? Qt::Key_Backtab : event->key();
  switch (key) {
    case Qt::Key_Tab:
      if (column_ < 2) {
        MoveTo(row_, column_ + 1);
      } else {
        MoveTo(row_ + 1, 0);
      }
      return;
    case Qt::Key_Backtab:
      if (column_ > 0) {
        MoveTo(row_, column_ - 1);
      } else if (row_ > 0) {
        MoveTo(row_ - 1, 2);
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      CommitCellEdit();
      MoveTo(row_ + 1, 0);
      return;
    case Qt::Key_Escape:
      cancelled_ = true;
      if (list_) list_->setFocus(Qt::OtherFocusReason);
      EndEdit();
      return;
    case Qt::Key_Up:
      if (row_ > 0) MoveTo(row_ - 1, column_);
      return;
    case Qt::Key_Down:
      MoveTo(row_ + 1, column_);
      return;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (ctrl) {
        if (list_) MoveTo(key == Qt::Key_Home ? 0 : list_->rowCount() - 1, column_);
        return;
      }
      break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // The move happens when the key comes up.
      return;
    default:
      break;
  }
  const QString before = text();
  QLineEdit::keyPressEvent(event);
  // Whatever the line edit does not use must not reach the list or the dialog.
  event->accept();
  if (text() != before) GrowToText();
}

void CEditCell::keyReleaseEvent(QKeyEvent* event) {
  if (!list_ || (event->key() != Qt::Key_PageUp && event->key() != Qt::Key_PageDown)) {
    QLineEdit::keyReleaseEvent(event);
    return;
  }
  event->accept();
  const int page = host_->RowsPerPage();
  if (event->key() == Qt::Key_PageUp) {
    MoveTo(row_ - page > 0 ? row_ - page : 0, column_);
  } else {
    const int count = list_->rowCount();
    MoveTo(row_ + page < count ? row_ + page : count - 1, column_);
  }
}

void CEditCell::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The editor's own context menu takes the focus only for a moment.
  if (event->reason() == Qt::PopupFocusReason) return;
  EndEdit();
}

void CEditCell::MoveTo(int row, int column) {
  if (list_ && !ended_) host_->BeginCellEdit(row, column);
}

void CEditCell::GrowToText() {
  if (!list_) return;
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const int needed = QFontMetrics(list_->font()).horizontalAdvance(text()) + 5;
  if (needed <= width() - 2 * frame) return;
  const int widest = list_->viewport()->width() - x();
  const int grown = std::min(needed + 2 * frame, widest);
  if (grown > width()) resize(grown, height());
}
