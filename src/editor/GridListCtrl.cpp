#include "editor/GridListCtrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "editor/EditCell.h"

namespace {
// Columns narrower than this are treated as collapsed and never edited.
constexpr int kMinEditableWidth = 5;
}  // namespace

CGridListCtrl::CGridListCtrl(const QString& newRowText, QWidget* parent)
    : QTableWidget(parent), newRowText_(newRowText) {
  verticalHeader()->hide();
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  // Columns may be dragged down to nothing; such columns are then never edited.
  horizontalHeader()->setMinimumSectionSize(0);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The editor is placed by pixel offsets, so the columns scroll by pixels too.
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setShowGrid(false);
  setWordWrap(false);
  FitRowHeightToFont();
  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    connect(bar, &QScrollBar::actionTriggered, this, [this] { TakeFocusBeforeScrolling(); });
  }
}

CGridListCtrl::~CGridListCtrl() = default;

void CGridListCtrl::InsertColumn(int column, const QString& heading, Qt::Alignment alignment,
                                 int width) {
  insertColumn(column);
  auto* header = new QTableWidgetItem(heading);
  header->setTextAlignment(alignment | Qt::AlignVCenter);
  setHorizontalHeaderItem(column, header);
  setColumnWidth(column, width);
}

Qt::Alignment CGridListCtrl::ColumnAlignment(int column) const {
  const QTableWidgetItem* header = horizontalHeaderItem(column);
  if (!header) return Qt::AlignLeft;
  return Qt::Alignment(header->textAlignment()) & Qt::AlignHorizontal_Mask;
}

QString CGridListCtrl::ItemText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text() : QString();
}

void CGridListCtrl::SetItemText(int row, int column, const QString& text) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  QTableWidgetItem* cell = item(row, column);
  if (!cell) {
    cell = new QTableWidgetItem;
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    cell->setTextAlignment(ColumnAlignment(column) | Qt::AlignVCenter);
    setItem(row, column, cell);
  }
  cell->setText(text);
}

CEditCell* CGridListCtrl::BeginCellEdit(int row, int column) {
  if (row < 0 || row >= rowCount()) return nullptr;

  // Bring the row into view (a partly visible row will do) without moving the columns.
  const int rowTop = rowViewportPosition(row);
  if (rowTop + rowHeight(row) <= 0 || rowTop >= viewport()->height()) {
    const int across = horizontalScrollBar()->value();
    scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
    horizontalScrollBar()->setValue(across);
  }

  if (column < 0 || column >= horizontalHeader()->count()) return nullptr;
  if (columnWidth(column) < kMinEditableWidth) return nullptr;

  int offset = 0;
  for (int c = 0; c < column; ++c) offset += columnWidth(c);
  QRect bounds(-horizontalOffset(), rowViewportPosition(row), horizontalHeader()->length(),
               rowHeight(row));
  const int clientRight = viewport()->width();
  if (offset + bounds.left() < 0 || offset + bounds.left() > clientRight) {
    // Scroll the column's left edge to the viewport's left edge and move the row's rectangle
    // by exactly what was scrolled, so the editor lands on the column.
    const int before = horizontalScrollBar()->value();
    horizontalScrollBar()->setValue(offset);
    bounds.translate(before - horizontalScrollBar()->value(), 0);
  }

  const int left = bounds.left() + offset + 4;
  const int right = std::min(left + columnWidth(column) - 3, clientRight);
  auto* editor = new CEditCell(this, row, column, ItemText(row, column));
  editor->setAlignment(ColumnAlignment(column) | Qt::AlignVCenter);
  editor->setGeometry(QRect(QPoint(left, bounds.top()), QPoint(right - 1, bounds.bottom())));
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  editor->selectAll();

  // Taking the focus normally closes the previous editor; when the window is not active no
  // focus change is delivered, and the previous editor still has to commit and go.
  for (CEditCell* other : viewport()->findChildren<CEditCell*>(Qt::FindDirectChildrenOnly)) {
    if (other != editor) other->EndEdit();
  }
  return editor;
}

int CGridListCtrl::CellFromPoint(const QPoint& point, int* column) const {
  if (column) *column = 0;
  const int count = rowCount();
  const int top = rowAt(0);
  if (count == 0 || top < 0) return -1;
  const int last = std::min(top + RowsPerPage(), count - 1);
  const QHeaderView* header = horizontalHeader();
  for (int row = top; row <= last; ++row) {
    const QRect bounds(-horizontalOffset(), rowViewportPosition(row), header->length(),
                       rowHeight(row));
    if (!bounds.contains(point)) continue;
    int left = bounds.left();
    for (int c = 0; c < header->count(); ++c) {
      const int width = columnWidth(c);
      if (point.x() >= left && point.x() <= left + width) {
        if (column) *column = c;
        break;
      }
      left += width;
    }
    return row;
  }
  return -1;
}

int CGridListCtrl::AppendRow(int rowCount) {
  const int row = std::clamp(rowCount, 0, this->rowCount());
  insertRow(row);
  SetItemText(row, 0, newRowText_);
  SetItemText(row, 1, QString());
  if (columnCount() > 2) resizeColumnToContents(2);
  return row;
}

QString CGridListCtrl::CellToolTip(int row, int column) const {
  const QString text = ItemText(row, column);
  if (text.isEmpty()) return {};
  // What a cell has for its text: the column less the margins the style draws inside it.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int room = columnWidth(column) - 2 * margin;
  const bool cut = text.contains(QLatin1Char('\n')) || fontMetrics().horizontalAdvance(text) > room;
  return cut ? text : QString();
}

int CGridListCtrl::RowsPerPage() const {
  const int height = std::max(1, verticalHeader()->defaultSectionSize());
  return std::max(1, viewport()->height() / height);
}

CEditCell* CGridListCtrl::ActiveEditor() const {
  for (CEditCell* editor : viewport()->findChildren<CEditCell*>(Qt::FindDirectChildrenOnly)) {
    if (editor->IsOpen()) return editor;
  }
  return nullptr;
}

void CGridListCtrl::EndCellEdit() {
  if (CEditCell* editor = ActiveEditor()) editor->EndEdit();
}

void CGridListCtrl::OnEndLabelEdit(int row, int column, const std::optional<QString>& text) {
  if (text) SetItemText(row, column, *text);
}

void CGridListCtrl::mousePressEvent(QMouseEvent* event) {
  QTableWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // Ctrl and Shift clicks extend the selection; they never start an edit.
  if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) return;
  int column = 0;
  const int row = CellFromPoint(event->position().toPoint(), &column);
  if (row >= 0 && editLabels_) BeginCellEdit(row, column);
}

void CGridListCtrl::wheelEvent(QWheelEvent* event) {
  TakeFocusBeforeScrolling();
  QTableWidget::wheelEvent(event);
}

void CGridListCtrl::changeEvent(QEvent* event) {
  QTableWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) FitRowHeightToFont();
}

bool CGridListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString tip = index.isValid() ? CellToolTip(index.row(), index.column()) : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    // As rich text the tooltip wraps a long value instead of running off the screen.
    QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip), viewport(),
                       visualRect(index));
  }
  return true;
}

void CGridListCtrl::TakeFocusBeforeScrolling() {
  if (hasFocus()) return;
  setFocus(Qt::OtherFocusReason);
  EndCellEdit();
}

void CGridListCtrl::FitRowHeightToFont() {
  QHeaderView* rows = verticalHeader();
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(fontMetrics().height() + 8);
  rows->setSectionResizeMode(QHeaderView::Fixed);
}
