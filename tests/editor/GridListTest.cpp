#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <memory>

#include "TestRegistry.h"
#include "editor/EditCell.h"
#include "editor/GridListCtrl.h"
#include "widgets/DialogUnits.h"

namespace {

enum class Action { Escape, ClickOtherCell, Enter, Tab, Wheel };

// A dialog hosting a grid of `rows` rows whose cells read "r<row>c<column>". Its columns are
// wider together than the list, the last one collapsed, and the list is sized so that exactly
// ten rows fit into a page.
struct GridHost {
  QDialog dialog;
  CGridListCtrl* list;
  bool active = false;

  explicit GridHost(int rows, int rowsPerPage = 10) {
    list = new CGridListCtrl(QString(), &dialog);
    list->InsertColumn(0, "Key", Qt::AlignLeft, 100);
    list->InsertColumn(1, "Value", Qt::AlignLeft, 120);
    list->InsertColumn(2, "Req", Qt::AlignHCenter, 60);
    list->InsertColumn(3, "Len", Qt::AlignRight, 60);
    list->InsertColumn(4, "name_re", Qt::AlignLeft, 80);
    list->InsertColumn(5, "hidden", Qt::AlignLeft, 3);
    for (int r = 0; r < rows; ++r) {
      list->insertRow(r);
      for (int c = 0; c < list->columnCount(); ++c) {
        list->SetItemText(r, c, QStringLiteral("r%1c%2").arg(r).arg(c));
      }
    }
    dialog.resize(320, 400);
    list->setGeometry(0, 0, 300, 300);
    dialog.show();
    active = QTest::qWaitForWindowActive(&dialog);
    const int rowHeight = list->verticalHeader()->defaultSectionSize();
    const int wanted = rowsPerPage * rowHeight + rowHeight / 2;
    list->resize(300, list->height() + wanted - list->viewport()->height());
    QCoreApplication::processEvents();
  }

  QPoint CellCentre(int row, int column) const {
    return QPoint(list->columnViewportPosition(column) + list->columnWidth(column) / 2,
                  list->rowViewportPosition(row) + list->rowHeight(row) / 2);
  }

  void Click(int row, int column, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, CellCentre(row, column));
  }
};

void DeleteClosedEditors() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class GridListTest : public QObject {
  Q_OBJECT

 private slots:
  void clickOpensAnEditorOverTheCell();
  void clickOpensNoEditor_data();
  void clickOpensNoEditor();
  void cellFromPointGivesBordersToTheLeftColumn();
  void keysMoveTheEditor_data();
  void keysMoveTheEditor();
  void leavingTheCellCommitsOrCancels_data();
  void leavingTheCellCommitsOrCancels();
  void editorFollowsTheColumnAlignment_data();
  void editorFollowsTheColumnAlignment();
  void typingWidensTheEditorUpToTheListsEdge();
  void cellsOutOfViewAreScrolledIn();
  void appendRowFillsTheFirstTwoColumns();
  void cutOffCellsShowTheirTextAsTooltip();
};

void GridListTest::clickOpensAnEditorOverTheCell() {
  GridHost host(8);
  QVERIFY(host.active);
  host.Click(2, 1);
  CEditCell* editor = host.list->ActiveEditor();
  QVERIFY(editor);
  QCOMPARE(corvane::ui::ControlId(editor), 1001);
  QCOMPARE(editor->Row(), 2);
  QCOMPARE(editor->Column(), 1);
  QCOMPARE(editor->text(), QStringLiteral("r2c1"));
  QCOMPARE(editor->selectedText(), QStringLiteral("r2c1"));
  QVERIFY(editor->hasFocus());
  QCOMPARE(editor->font(), host.list->font());
  QCOMPARE(editor->geometry().left(), host.list->columnViewportPosition(1) + 4);
  QCOMPARE(editor->geometry().top(), host.list->rowViewportPosition(2));
  QCOMPARE(editor->height(), host.list->rowHeight(2));
  QCOMPARE(editor->width(), host.list->columnWidth(1) - 3);

  // The editor goes away by itself once it has lost the focus.
  host.list->setFocus();
  QVERIFY(!editor->IsOpen());
  QPointer<CEditCell> watched(editor);
  DeleteClosedEditors();
  QVERIFY(watched.isNull());
}

void GridListTest::clickOpensNoEditor_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("editLabels");
  QTest::newRow("below the last row") << 9 << 0 << true;
  QTest::newRow("with Ctrl") << 1 << int(Qt::ControlModifier) << true;
  QTest::newRow("with Shift") << 1 << int(Qt::ShiftModifier) << true;
  QTest::newRow("list without label editing") << 1 << 0 << false;
}

void GridListTest::clickOpensNoEditor() {
  QFETCH(int, row);
  QFETCH(int, modifiers);
  QFETCH(bool, editLabels);
  GridHost host(8);
  QVERIFY(host.active);
  host.list->SetEditLabels(editLabels);
  const QPoint point(20, host.list->verticalHeader()->defaultSectionSize() * row + 5);
  QTest::mouseClick(host.list->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers), point);
  QVERIFY(!host.list->ActiveEditor());
  if (row < 8) QVERIFY(host.list->selectionModel()->isRowSelected(row, QModelIndex()));
  // A collapsed column is never edited, whatever asks for it.
  QVERIFY(!host.list->BeginCellEdit(1, 5));
  QVERIFY(!host.list->BeginCellEdit(1, 6));
  QVERIFY(!host.list->BeginCellEdit(8, 0));
  QVERIFY(!host.list->BeginCellEdit(-1, 0));
}

void GridListTest::cellFromPointGivesBordersToTheLeftColumn() {
  GridHost host(8);
  QVERIFY(host.active);
  const int border = host.list->columnViewportPosition(1);
  const int y = host.list->rowViewportPosition(3) + 2;
  int column = -1;
  QCOMPARE(host.list->CellFromPoint(QPoint(border, y), &column), 3);
  QCOMPARE(column, 0);
  QCOMPARE(host.list->CellFromPoint(QPoint(border + 1, y), &column), 3);
  QCOMPARE(column, 1);
  column = -1;
  QCOMPARE(host.list->CellFromPoint(QPoint(5, host.list->rowViewportPosition(7) + 40), &column),
           -1);
  QCOMPARE(column, 0);
}

void GridListTest::keysMoveTheEditor_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("toRow");
  QTest::addColumn<int>("toColumn");
  const int none = 0, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  QTest::newRow("Tab to the next column") << 0 << 0 << int(Qt::Key_Tab) << none << 0 << 1;
  QTest::newRow("Tab from column 2 wraps") << 0 << 2 << int(Qt::Key_Tab) << none << 1 << 0;
  QTest::newRow("Tab from column 3 wraps") << 4 << 3 << int(Qt::Key_Tab) << none << 5 << 0;
  QTest::newRow("Tab past the last row stays") << 7 << 2 << int(Qt::Key_Tab) << none << 7 << 2;
  QTest::newRow("Shift+Tab back") << 0 << 3 << int(Qt::Key_Tab) << shift << 0 << 2;
  QTest::newRow("Shift+Tab wraps to column 2") << 1 << 0 << int(Qt::Key_Tab) << shift << 0 << 2;
  QTest::newRow("Backtab wraps to column 2") << 1 << 0 << int(Qt::Key_Backtab) << shift << 0 << 2;
  QTest::newRow("Shift+Tab at the start stays") << 0 << 0 << int(Qt::Key_Tab) << shift << 0 << 0;
  QTest::newRow("Enter to the next row") << 2 << 3 << int(Qt::Key_Return) << none << 3 << 0;
  QTest::newRow("Enter on the last row stays") << 7 << 1 << int(Qt::Key_Return) << none << 7 << 1;
  QTest::newRow("Up") << 4 << 1 << int(Qt::Key_Up) << none << 3 << 1;
  QTest::newRow("Up at the top stays") << 0 << 1 << int(Qt::Key_Up) << none << 0 << 1;
  QTest::newRow("Down") << 2 << 4 << int(Qt::Key_Down) << none << 3 << 4;
  QTest::newRow("Down at the bottom stays") << 7 << 1 << int(Qt::Key_Down) << none << 7 << 1;
  QTest::newRow("Ctrl+Home") << 5 << 1 << int(Qt::Key_Home) << ctrl << 0 << 1;
  QTest::newRow("Ctrl+End") << 1 << 4 << int(Qt::Key_End) << ctrl << 7 << 4;
  QTest::newRow("Home edits") << 5 << 1 << int(Qt::Key_Home) << none << 5 << 1;
  QTest::newRow("Page Down clips to the last row")
      << 3 << 1 << int(Qt::Key_PageDown) << none << 7 << 1;
  QTest::newRow("Page Up clips to the first row")
      << 3 << 1 << int(Qt::Key_PageUp) << none << 0 << 1;
}

void GridListTest::keysMoveTheEditor() {
  QFETCH(int, row);
  QFETCH(int, column);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, toRow);
  QFETCH(int, toColumn);
  GridHost host(8);
  QVERIFY(host.active);
  QCOMPARE(host.list->RowsPerPage(), 10);
  CEditCell* editor = host.list->BeginCellEdit(row, column);
  QVERIFY(editor);
  QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  CEditCell* now = host.list->ActiveEditor();
  QVERIFY(now);
  QCOMPARE(now->Row(), toRow);
  QCOMPARE(now->Column(), toColumn);
  QVERIFY(now->hasFocus());
  if (toRow == row && toColumn == column) QCOMPARE(now, editor);
  // The keys never reach the window hosting the list.
  QVERIFY(host.dialog.isVisible());
  DeleteClosedEditors();
  QCOMPARE(host.list->viewport()->findChildren<CEditCell*>().size(), 1);
}

void GridListTest::leavingTheCellCommitsOrCancels_data() {
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("cellText");
  QTest::addColumn<bool>("stillEditingTheCell");
  QTest::newRow("Escape") << int(Action::Escape) << "r1c1" << false;
  QTest::newRow("click on another cell") << int(Action::ClickOtherCell) << "typed" << false;
  QTest::newRow("Enter") << int(Action::Enter) << "typed" << false;
  QTest::newRow("Tab") << int(Action::Tab) << "typed" << false;
  QTest::newRow("wheel over the list") << int(Action::Wheel) << "typed" << false;
}

void GridListTest::leavingTheCellCommitsOrCancels() {
  QFETCH(int, action);
  QFETCH(QString, cellText);
  QFETCH(bool, stillEditingTheCell);
  GridHost host(8);
  QVERIFY(host.active);
  host.Click(1, 1);
  CEditCell* editor = host.list->ActiveEditor();
  QVERIFY(editor);
  QTest::keyClicks(editor, "typed");
  QCOMPARE(host.list->ItemText(1, 1), QStringLiteral("r1c1"));
  switch (Action(action)) {
    case Action::Escape:
      QTest::keyClick(editor, Qt::Key_Escape);
      QVERIFY(host.list->hasFocus());
      break;
    case Action::ClickOtherCell:
      host.Click(3, 0);
      QCOMPARE(host.list->ActiveEditor()->Row(), 3);
      break;
    case Action::Enter:
      QTest::keyClick(editor, Qt::Key_Enter);
      break;
    case Action::Tab:
      QTest::keyClick(editor, Qt::Key_Tab);
      break;
    case Action::Wheel: {
      const QPoint at = host.CellCentre(4, 0);
      QWheelEvent wheel(at, host.list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(host.list->viewport(), &wheel);
      QVERIFY(!host.list->ActiveEditor());
      break;
    }
  }
  QCOMPARE(host.list->ItemText(1, 1), cellText);
  QCOMPARE(editor->IsOpen(), stillEditingTheCell);
  QVERIFY(host.dialog.isVisible());
  QCOMPARE(host.dialog.result(), 0);
}

void GridListTest::editorFollowsTheColumnAlignment_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("alignment");
  QTest::newRow("left") << 0 << int(Qt::AlignLeft);
  QTest::newRow("centred") << 2 << int(Qt::AlignHCenter);
  QTest::newRow("right") << 3 << int(Qt::AlignRight);
}

void GridListTest::editorFollowsTheColumnAlignment() {
  QFETCH(int, column);
  QFETCH(int, alignment);
  GridHost host(3);
  QVERIFY(host.active);
  CEditCell* editor = host.list->BeginCellEdit(1, column);
  QVERIFY(editor);
  QCOMPARE(int(editor->alignment() & Qt::AlignHorizontal_Mask), alignment);
  QCOMPARE(
      int(Qt::Alignment(host.list->item(1, column)->textAlignment()) & Qt::AlignHorizontal_Mask),
      alignment);
}

void GridListTest::typingWidensTheEditorUpToTheListsEdge() {
  GridHost host(3);
  QVERIFY(host.active);
  CEditCell* editor = host.list->BeginCellEdit(0, 0);
  QVERIFY(editor);
  const int start = editor->width();
  QTest::keyClicks(editor, "wider");
  QCOMPARE(editor->width(), start);  // still fits the cell
  QTest::keyClicks(editor, "xxxxxxxxxxxx");
  const int grown = editor->width();
  QVERIFY(grown > start);
  QVERIFY(editor->geometry().right() < host.list->viewport()->width());
  QTest::keyClicks(editor, QString(80, QLatin1Char('w')));
  QCOMPARE(editor->geometry().right(), host.list->viewport()->width() - 1);
  for (int i = 0; i < 80; ++i) QTest::keyClick(editor, Qt::Key_Backspace);
  QCOMPARE(editor->geometry().right(), host.list->viewport()->width() - 1);  // never shrinks
}

void GridListTest::cellsOutOfViewAreScrolledIn() {
  GridHost host(40);
  QVERIFY(host.active);
  // Column 4 lies right of the visible area, row 30 below it.
  QVERIFY(host.list->columnViewportPosition(4) > host.list->viewport()->width());
  CEditCell* editor = host.list->BeginCellEdit(30, 4);
  QVERIFY(editor);
  QVERIFY(host.list->horizontalScrollBar()->value() > 0);
  QCOMPARE(editor->geometry().left(), host.list->columnViewportPosition(4) + 4);
  QCOMPARE(editor->geometry().top(), host.list->rowViewportPosition(30));
  QVERIFY(host.list->viewport()->rect().contains(editor->geometry().topLeft()));
  QVERIFY(editor->geometry().bottom() < host.list->viewport()->height());
  QCOMPARE(editor->text(), QStringLiteral("r30c4"));

  // Going back to column 0 brings it back in view the same way.
  QTest::keyClick(editor, Qt::Key_Tab);
  editor = host.list->ActiveEditor();
  QCOMPARE(editor->Column(), 0);
  QCOMPARE(editor->geometry().left(), host.list->columnViewportPosition(0) + 4);
  QVERIFY(editor->geometry().left() >= 0);
}

void GridListTest::appendRowFillsTheFirstTwoColumns() {
  CGridListCtrl list(QStringLiteral("NEW"));
  list.InsertColumn(0, "Key", Qt::AlignLeft, 80);
  list.InsertColumn(1, "Value", Qt::AlignLeft, 80);
  list.InsertColumn(2, "A rather long heading", Qt::AlignLeft, 10);
  QCOMPARE(list.AppendRow(list.rowCount()), 0);
  QCOMPARE(list.AppendRow(list.rowCount()), 1);
  QCOMPARE(list.rowCount(), 2);
  QCOMPARE(list.ItemText(1, 0), QStringLiteral("NEW"));
  QCOMPARE(list.ItemText(1, 1), QString());
  QVERIFY(list.item(1, 1));
  QVERIFY(list.columnWidth(2) >= list.horizontalHeader()->sectionSizeHint(2));
  QCOMPARE(list.columnWidth(0), 80);
}

// A cell too narrow for its text has the whole text as its tooltip, shown on hover; a cell that
// shows all of it has none, also once its column is dragged wide enough.
void GridListTest::cutOffCellsShowTheirTextAsTooltip() {
  GridHost host(3);
  QVERIFY(host.active);
  const QString longValue = QStringLiteral("SHIPMENT-REFERENCE-") + QString(60, QLatin1Char('7'));
  host.list->SetItemText(1, 1, longValue);
  QCOMPARE(host.list->CellToolTip(1, 1), longValue);
  QCOMPARE(host.list->CellToolTip(1, 0), QString());
  QCOMPARE(host.list->CellToolTip(2, 1), QString());

  auto hover = [&](int row, int column) {
    QHelpEvent event(QEvent::ToolTip, host.CellCentre(row, column),
                     host.list->viewport()->mapToGlobal(host.CellCentre(row, column)));
    QApplication::sendEvent(host.list->viewport(), &event);
  };
  hover(1, 1);
  QTRY_VERIFY(QToolTip::isVisible());
  QVERIFY2(QToolTip::text().contains(longValue), qPrintable(QToolTip::text()));
  hover(1, 0);
  QTRY_VERIFY(!QToolTip::isVisible());

  host.list->setColumnWidth(1, host.list->fontMetrics().horizontalAdvance(longValue) + 20);
  QCOMPARE(host.list->CellToolTip(1, 1), QString());
}

CORVANE_WIDGET_TEST(GridListTest);

#include "GridListTest.moc"
