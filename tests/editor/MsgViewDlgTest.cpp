#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <memory>

#include "ScriptedPrompt.h"
#include "TestRegistry.h"
#include "editor/EditCell.h"
#include "editor/GridListCtrl.h"
#include "editor/ImportElemDlg.h"
#include "editor/MsgViewDlg.h"
#include "widgets/DialogUnits.h"

using corvane::ElementRow;
using corvane::ui::FindControl;
using corvane::ui::FindControlAs;

namespace {

using Pairs = QList<QStringList>;

Pairs KeysAndValues(const CMsgViewDlg& dialog) {
  Pairs pairs;
  for (const ElementRow& row : dialog.Rows()) {
    pairs << QStringList{QString::fromStdString(row.key), QString::fromStdString(row.value)};
  }
  return pairs;
}

QComboBox* RequestTypeBox(const CMsgViewDlg& dialog) {
  return FindControlAs<QComboBox>(&dialog, CMsgViewDlg::IDC_REQUEST_TYPE);
}

QString TextBox(const CMsgViewDlg& dialog) {
  return FindControlAs<QPlainTextEdit>(&dialog, CMsgViewDlg::IDC_MESSAGE)->toPlainText();
}

void Press(CMsgViewDlg& dialog, int id) {
  auto* button = FindControlAs<QPushButton>(&dialog, id);
  QVERIFY(button);
  QVERIFY(button->isVisible() && button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
}

void SelectRow(CMsgViewDlg& dialog, int row) {
  dialog.ElementList()->selectRow(row);
}

void EditCell(CMsgViewDlg& dialog, int row, int column, const QString& text) {
  CGridListCtrl* list = dialog.ElementList();
  const QPoint centre(list->columnViewportPosition(column) + 10,
                      list->rowViewportPosition(row) + list->rowHeight(row) / 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
  CEditCell* editor = list->ActiveEditor();
  QVERIFY(editor);
  QCOMPARE(editor->Row(), row);
  QTest::keyClicks(editor, text);
}

corvane::ImportedElements ImportedRows(int count) {
  corvane::ImportedElements imported;
  imported.requestType = "rate";
  const std::vector<ElementRow> rows = {{"CARRIER", "ACME", "Y", "10", "carrier_nm"},
                                        {"SERVICE", "", "N", "4", "svc"},
                                        {"WEIGHT", "", "Y", "8", "wgt"}};
  imported.rows.assign(rows.begin(), rows.begin() + count);
  return imported;
}

}  // namespace

class MsgViewDlgTest : public QObject {
  Q_OBJECT

  // The seam every editor of a test is given, made afresh for each test.
  std::unique_ptr<corvane::test::ScriptedPrompt> prompt_;

  // What the editors of these tests reach outside themselves: Import opens the database import
  // window, View Label does nothing until a test sets a viewer.
  corvane::EditorServices services() { return {*prompt_, corvane::DatabaseImport(*prompt_), {}}; }
  std::unique_ptr<CMsgViewDlg> Open(bool requestMode, const QString& text);

 private slots:
  void init() { prompt_ = std::make_unique<corvane::test::ScriptedPrompt>(); }
  void opensTheMessageElementByElement_data();
  void opensTheMessageElementByElement();
  void okReturnsTheComposedRequest_data();
  void okReturnsTheComposedRequest();
  void requestTypeChangesRecomposeAtOnce();
  void rowsChangeWithoutChangingTheText();
  void importReplacesTheRows_data();
  void importReplacesTheRows();
  void importOpensTheDatabaseImportWindow();
  void copyAndPasteGoThroughTheClipboard();
  void responsesAreReadOnly();
  void viewLabelFollowsTheSelectedKey();
  void headerClicksSortBytewiseAlternating();
  void messageTextIsWhiteOnNavy();
};

std::unique_ptr<CMsgViewDlg> MsgViewDlgTest::Open(bool requestMode, const QString& text) {
  auto dialog = std::make_unique<CMsgViewDlg>(services());
  dialog->SetRequestMode(requestMode);
  dialog->SetMessageText(text);
  dialog->show();
  if (!QTest::qWaitForWindowActive(dialog.get())) return nullptr;
  return dialog;
}

void MsgViewDlgTest::opensTheMessageElementByElement_data() {
  QTest::addColumn<bool>("requestMode");
  QTest::addColumn<QString>("text");
  QTest::addColumn<Pairs>("rows");
  QTest::addColumn<QString>("requestType");
  QTest::addColumn<bool>("listFont");
  QTest::newRow("request") << true << "RATE|A|1|B||" << Pairs{{"A", "1"}, {"B", ""}} << "RATE"
                           << true;
  QTest::newRow("lower-case type shows the list entry")
      << true << "rate|A|1|" << Pairs{{"A", "1"}} << "RATE" << true;
  QTest::newRow("a type that begins with an entry's text")
      << true << "SH|A|1|" << Pairs{{"A", "1"}} << "SHIP" << true;
  QTest::newRow("a type no entry begins with")
      << true << "RATEX|A|1|" << Pairs{{"A", "1"}} << "RATEX" << true;
  QTest::newRow("empty request, as Add opens it") << true << "" << Pairs{} << "" << false;
  QTest::newRow("no separator") << true << "RATE" << Pairs{} << "" << true;
  QTest::newRow("unclosed last value")
      << true << "VOID|TRK|1Z|REASON|lost" << Pairs{{"TRK", "1Z"}, {"REASON", "lost"}} << "VOID"
      << true;
  QTest::newRow("response") << false << "ERRCODE|000|LabelData|^XA^XZ|"
                            << Pairs{{"ERRCODE", "000"}, {"LabelData", "^XA^XZ"}} << "" << true;
  QTest::newRow("empty result window") << false << "" << Pairs{} << "" << false;
}

void MsgViewDlgTest::opensTheMessageElementByElement() {
  QFETCH(bool, requestMode);
  QFETCH(QString, text);
  QFETCH(Pairs, rows);
  QFETCH(QString, requestType);
  QFETCH(bool, listFont);
  auto dialog = std::make_unique<CMsgViewDlg>(services());
  QFont font = dialog->font();
  font.setPointSize(17);
  dialog->SetListFont(font);
  dialog->SetRequestMode(requestMode);
  dialog->SetMessageText(text);
  dialog->show();
  QVERIFY(QTest::qWaitForWindowActive(dialog.get()));

  QCOMPARE(dialog->windowTitle(), QStringLiteral("Message View"));
  QCOMPARE(KeysAndValues(*dialog), rows);
  QCOMPARE(TextBox(*dialog), text);
  QCOMPARE(RequestTypeBox(*dialog)->currentText(), requestType);
  QCOMPARE(FindControlAs<QLabel>(dialog.get(), CMsgViewDlg::IDC_MODE_LABEL)->text(),
           requestMode ? QStringLiteral("Message") : QStringLiteral("Response"));
  QCOMPARE(dialog->ElementList()->font().pointSize() == 17, listFont);
  for (int id : {CMsgViewDlg::IDC_REQUEST_LABEL, CMsgViewDlg::IDC_REQUEST_TYPE,
                 CMsgViewDlg::IDC_COMPOSE, CMsgViewDlg::IDC_INSERT, CMsgViewDlg::IDC_DELETE,
                 CMsgViewDlg::IDC_CLEAR_ALL, CMsgViewDlg::IDC_IMPORT, CMsgViewDlg::IDC_OK}) {
    QCOMPARE(FindControl(dialog.get(), id)->isVisible(), requestMode);
  }
  auto* viewLabel = FindControl(dialog.get(), CMsgViewDlg::IDC_VIEW_LABEL);
  QCOMPARE(viewLabel->isVisible(), !requestMode);
  QVERIFY(!viewLabel->isEnabled());
  for (int id : {CMsgViewDlg::IDC_MESSAGE, CMsgViewDlg::IDC_COPY, CMsgViewDlg::IDC_PASTE,
                 CMsgViewDlg::IDC_ELEMENTS, CMsgViewDlg::IDC_CLOSE}) {
    QVERIFY(FindControl(dialog.get(), id)->isVisible());
  }
  const QStringList types = {"BOLA", "CLOS", "CSHP", "DPRN", "GLBL", "INVC", "LABL",
                             "PSHP", "RATE", "SHIP", "STKA", "TINT", "UPLD", "VOID"};
  QStringList listed;
  for (int i = 0; i < RequestTypeBox(*dialog)->count(); ++i) {
    listed << RequestTypeBox(*dialog)->itemText(i);
  }
  QCOMPARE(listed, types);
}

void MsgViewDlgTest::okReturnsTheComposedRequest_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("steps");
  QTest::addColumn<QString>("result");
  // Steps: e<row><col>=<text> edits a cell in place, i inserts a row, d<row> selects a row and
  // deletes, c is Clear All.
  QTest::newRow("unchanged") << "RATE|A|1|B|2|"
                             << ""
                             << "RATE|A|1|B|2|";
  QTest::newRow("empty request") << ""
                                 << ""
                                 << "";
  QTest::newRow("lower-case type composes upper-case") << "rate|A|1|"
                                                       << ""
                                                       << "RATE|A|1|";
  QTest::newRow("unknown type kept") << "RATEX|A|1|"
                                     << ""
                                     << "RATEX|A|1|";
  QTest::newRow("edited value") << "RATE|A|1|B|2|"
                                << "e11=9"
                                << "RATE|A|1|B|9|";
  QTest::newRow("data placeholders kept as text") << "SHIP|CONSIGNEE|${NAME}|ZIP|${ZIP}|"
                                                  << "e11=${ZIP}-${PLUS4}"
                                                  << "SHIP|CONSIGNEE|${NAME}|ZIP|${ZIP}-${PLUS4}|";
  QTest::newRow("edited value still being typed") << "RATE|A|1|"
                                                  << "e01=42"
                                                  << "RATE|A|42|";
  QTest::newRow("inserted row") << "RATE|A|1|"
                                << "i,e10=NEW,e11=v"
                                << "RATE|A|1|NEW|v|";
  QTest::newRow("inserted row left empty") << "RATE|A|1|"
                                           << "i"
                                           << "RATE|A|1|";
  QTest::newRow("blank key dropped") << "RATE|A|1|B|2|"
                                     << "e00=   "
                                     << "RATE|B|2|";
  QTest::newRow("every row deleted keeps the text") << "RATE|A|1|B|2|"
                                                    << "d0,d0"
                                                    << "RATE|A|1|B|2|";
  QTest::newRow("clear all") << "RATE|A|1|"
                             << "c"
                             << "";
  QTest::newRow("clear all, then new rows") << "RATE|A|1|"
                                            << "c,i,e00=K,e01=V"
                                            << "|K|V|";
}

void MsgViewDlgTest::okReturnsTheComposedRequest() {
  QFETCH(QString, text);
  QFETCH(QString, steps);
  QFETCH(QString, result);
  auto dialog = Open(true, text);
  QVERIFY(dialog);
  for (const QString& step : steps.split(',', Qt::SkipEmptyParts)) {
    if (step == "i") {
      Press(*dialog, CMsgViewDlg::IDC_INSERT);
    } else if (step == "c") {
      Press(*dialog, CMsgViewDlg::IDC_CLEAR_ALL);
      QCOMPARE(TextBox(*dialog), QString());
      QCOMPARE(RequestTypeBox(*dialog)->currentText(), QString());
      QCOMPARE(dialog->ElementList()->rowCount(), 0);
    } else if (step.startsWith('d')) {
      SelectRow(*dialog, step.mid(1).toInt());
      Press(*dialog, CMsgViewDlg::IDC_DELETE);
    } else {
      const QString typed = step.mid(4);
      EditCell(*dialog, step.mid(1, 1).toInt(), step.mid(2, 1).toInt(), typed);
    }
  }
  // OK takes a cell that is still being edited into the message.
  QTest::mouseClick(FindControlAs<QPushButton>(dialog.get(), CMsgViewDlg::IDC_OK), Qt::LeftButton);
  QCOMPARE(dialog->result(), int(QDialog::Accepted));
  QVERIFY(!dialog->isVisible());
  QCOMPARE(dialog->MessageText(), result);
}

void MsgViewDlgTest::requestTypeChangesRecomposeAtOnce() {
  auto dialog = Open(true, "RATE|A|1|");
  QVERIFY(dialog);
  QComboBox* box = RequestTypeBox(*dialog);

  // Choosing from the list (the arrow keys choose the next entry).
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Down);
  QCOMPARE(box->currentText(), QStringLiteral("SHIP"));
  QCOMPARE(TextBox(*dialog), QStringLiteral("SHIP|A|1|"));

  // Typing: the box keeps the typed text as it stands.
  box->lineEdit()->selectAll();
  QTest::keyClicks(box->lineEdit(), "rat");
  QCOMPARE(box->currentText(), QStringLiteral("rat"));
  QCOMPARE(TextBox(*dialog), QStringLiteral("rat|A|1|"));
  QTest::keyClicks(box->lineEdit(), "ex");
  QCOMPARE(box->currentText(), QStringLiteral("ratex"));
  QCOMPARE(TextBox(*dialog), QStringLiteral("ratex|A|1|"));

  // Without rows a changed type composes nothing: text and box stay as they were.
  auto empty = Open(true, "");
  QVERIFY(empty);
  QTest::keyClicks(RequestTypeBox(*empty)->lineEdit(), "VOID");
  QCOMPARE(TextBox(*empty), QString());
  QCOMPARE(RequestTypeBox(*empty)->currentText(), QStringLiteral("VOID"));
}

void MsgViewDlgTest::rowsChangeWithoutChangingTheText() {
  auto dialog = Open(true, "RATE|A|1|B|2|C|3|");
  QVERIFY(dialog);
  // Delete takes the selected row nearest the top; the others stay selected.
  SelectRow(*dialog, 2);
  dialog->ElementList()->selectionModel()->select(
      dialog->ElementList()->model()->index(1, 0),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Press(*dialog, CMsgViewDlg::IDC_DELETE);
  QCOMPARE(KeysAndValues(*dialog), (Pairs{{"A", "1"}, {"C", "3"}}));
  QVERIFY(dialog->ElementList()->selectionModel()->isRowSelected(1, QModelIndex()));
  dialog->ElementList()->clearSelection();
  Press(*dialog, CMsgViewDlg::IDC_DELETE);  // nothing selected: nothing happens
  QCOMPARE(dialog->ElementList()->rowCount(), 2);

  // A blank key is dropped from the text by "^" but stays in the list.
  EditCell(*dialog, 0, 0, "  ");
  Press(*dialog, CMsgViewDlg::IDC_INSERT);
  QCOMPARE(dialog->ElementList()->rowCount(), 3);
  QCOMPARE(TextBox(*dialog), QStringLiteral("RATE|A|1|B|2|C|3|"));
  Press(*dialog, CMsgViewDlg::IDC_COMPOSE);
  QCOMPARE(TextBox(*dialog), QStringLiteral("RATE|C|3|"));
  QCOMPARE(dialog->ElementList()->rowCount(), 3);
  QCOMPARE(dialog->ElementList()->ItemText(0, 0), QStringLiteral("  "));

  // Close hands back nothing.
  Press(*dialog, CMsgViewDlg::IDC_CLOSE);
  QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void MsgViewDlgTest::importReplacesTheRows_data() {
  QTest::addColumn<int>("delivered");
  QTest::addColumn<bool>("cancelled");
  QTest::newRow("three rows") << 3 << false;
  QTest::newRow("two rows") << 2 << false;
  QTest::newRow("one row is no import") << 1 << false;
  QTest::newRow("cancelled") << 3 << true;
}

void MsgViewDlgTest::importReplacesTheRows() {
  QFETCH(int, delivered);
  QFETCH(bool, cancelled);
  auto dialog = Open(true, "VOID|TRK|1Z|");
  QVERIFY(dialog);
  QWidget* shownOver = nullptr;
  dialog->SetImportElements([&](QWidget* parent) -> std::optional<corvane::ImportedElements> {
    shownOver = parent;
    if (cancelled) return std::nullopt;
    return ImportedRows(delivered);
  });
  Press(*dialog, CMsgViewDlg::IDC_IMPORT);
  QCOMPARE(shownOver, dialog.get());
  if (cancelled || delivered < 2) {
    QCOMPARE(KeysAndValues(*dialog), (Pairs{{"TRK", "1Z"}}));
    QCOMPARE(TextBox(*dialog), QStringLiteral("VOID|TRK|1Z|"));
    QCOMPARE(RequestTypeBox(*dialog)->currentText(), QStringLiteral("VOID"));
    return;
  }
  const auto expected = ImportedRows(delivered).rows;
  QCOMPARE(dialog->Rows(), expected);
  QCOMPARE(RequestTypeBox(*dialog)->currentText(), QStringLiteral("RATE"));
  const QString composed =
      delivered == 3 ? "RATE|CARRIER|ACME|SERVICE||WEIGHT||" : "RATE|CARRIER|ACME|SERVICE||";
  QCOMPARE(TextBox(*dialog), composed);
  QCOMPARE(dialog->ElementList()->ItemText(0, CMsgViewDlg::kLen), QStringLiteral("10"));
  Press(*dialog, CMsgViewDlg::IDC_OK);
  QCOMPARE(dialog->MessageText(), composed);
}

void MsgViewDlgTest::importOpensTheDatabaseImportWindow() {
  auto dialog = Open(true, "VOID|TRK|1Z|");
  QVERIFY(dialog);
  bool sawImportWindow = false;
  QTimer::singleShot(0, [&] {
    auto* import = qobject_cast<CImportElemDlg*>(QApplication::activeModalWidget());
    sawImportWindow = import != nullptr;
    if (QWidget* modal = QApplication::activeModalWidget()) {
      qobject_cast<QDialog*>(modal)->reject();
    }
  });
  Press(*dialog, CMsgViewDlg::IDC_IMPORT);
  QVERIFY(sawImportWindow);
  QCOMPARE(TextBox(*dialog), QStringLiteral("VOID|TRK|1Z|"));
}

void MsgViewDlgTest::copyAndPasteGoThroughTheClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  auto dialog = Open(true, "RATE|A|1|");
  QVERIFY(dialog);
  // Copy takes the text as last read or composed, not the rows being edited.
  EditCell(*dialog, 0, 1, "2");
  dialog->ElementList()->setFocus();
  Press(*dialog, CMsgViewDlg::IDC_COPY);
  QCOMPARE(clipboard->text(), QStringLiteral("RATE|A|1|"));

  clipboard->setText("ship|K|V|L|W|");
  Press(*dialog, CMsgViewDlg::IDC_PASTE);
  QCOMPARE(TextBox(*dialog), QStringLiteral("ship|K|V|L|W|"));
  QCOMPARE(KeysAndValues(*dialog), (Pairs{{"K", "V"}, {"L", "W"}}));
  QCOMPARE(RequestTypeBox(*dialog)->currentText(), QStringLiteral("SHIP"));

  // A one-character text leaves the request type; a clipboard without text changes nothing.
  clipboard->setText("x");
  Press(*dialog, CMsgViewDlg::IDC_PASTE);
  QCOMPARE(TextBox(*dialog), QStringLiteral("x"));
  QCOMPARE(dialog->ElementList()->rowCount(), 0);
  QCOMPARE(RequestTypeBox(*dialog)->currentText(), QStringLiteral("SHIP"));
  auto* image = new QMimeData;
  image->setData("image/png", QByteArray("\x89PNG", 4));
  clipboard->setMimeData(image);
  Press(*dialog, CMsgViewDlg::IDC_PASTE);
  QCOMPARE(TextBox(*dialog), QStringLiteral("x"));

  // In response mode Paste reads a response.
  auto response = Open(false, "");
  QVERIFY(response);
  clipboard->setText("ERRCODE|101|MSG|bad|");
  Press(*response, CMsgViewDlg::IDC_PASTE);
  QCOMPARE(KeysAndValues(*response), (Pairs{{"ERRCODE", "101"}, {"MSG", "bad"}}));
}

void MsgViewDlgTest::responsesAreReadOnly() {
  corvane::test::ScriptedPrompt& prompt = *prompt_;
  auto dialog = Open(false, "ERRCODE|000|TRACKING|1Z999|");
  QVERIFY(dialog);
  CGridListCtrl* list = dialog->ElementList();
  const QPoint cell(list->columnViewportPosition(1) + 10,
                    list->rowViewportPosition(1) + list->rowHeight(1) / 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
  QVERIFY(!list->ActiveEditor());
  QVERIFY(list->selectionModel()->isRowSelected(1, QModelIndex()));

  // Enter does not close the window; Close does.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Return);
  QTest::keyClick(dialog.get(), Qt::Key_Enter);
  QVERIFY(dialog->isVisible());
  dialog->accept();
  QVERIFY(dialog->isVisible());

  // A double click shows the element's value under its key.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
  QCOMPARE(prompt.shown.size(), size_t(1));
  QCOMPARE(prompt.shown[0].kind, QStringLiteral("information"));
  QCOMPARE(prompt.shown[0].text, QStringLiteral("1Z999"));
  QCOMPARE(prompt.shown[0].caption, QStringLiteral("TRACKING"));

  Press(*dialog, CMsgViewDlg::IDC_CLOSE);
  QVERIFY(!dialog->isVisible());
}

void MsgViewDlgTest::viewLabelFollowsTheSelectedKey() {
  auto dialog = Open(false, "ERRCODE|000|shipLabelData|^XA^FDa^XZ|Label_Data_1|x|LABELDATA2|z|");
  QVERIFY(dialog);
  QStringList rendered;
  dialog->SetLabelViewer([&](const QString& text) { rendered << text; });
  auto* viewLabel = FindControlAs<QPushButton>(dialog.get(), CMsgViewDlg::IDC_VIEW_LABEL);
  const struct {
    int row;
    bool enabled;
  } steps[] = {{1, true}, {0, false}, {2, false}, {3, true}};
  for (const auto& step : steps) {
    SelectRow(*dialog, step.row);
    QCOMPARE(viewLabel->isEnabled(), step.enabled);
  }
  SelectRow(*dialog, 1);
  Press(*dialog, CMsgViewDlg::IDC_VIEW_LABEL);
  QCOMPARE(rendered, QStringList{"^XA^FDa^XZ"});

  // Losing the selection leaves the button as it was; without a selection nothing renders.
  dialog->ElementList()->clearSelection();
  QVERIFY(viewLabel->isEnabled());
  Press(*dialog, CMsgViewDlg::IDC_VIEW_LABEL);
  QCOMPARE(rendered.size(), 1);
}

void MsgViewDlgTest::headerClicksSortBytewiseAlternating() {
  auto dialog = Open(true, "RATE|9|b|10|d|a|a|B|c|");
  QVERIFY(dialog);
  QHeaderView* header = dialog->ElementList()->horizontalHeader();
  auto clickHeader = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 8, header->height() / 2));
  };
  SelectRow(*dialog, 3);  // B
  clickHeader(0);
  QCOMPARE(KeysAndValues(*dialog), (Pairs{{"a", "a"}, {"B", "c"}, {"9", "b"}, {"10", "d"}}));
  QVERIFY(dialog->ElementList()->selectionModel()->isRowSelected(1, QModelIndex()));
  clickHeader(0);
  QCOMPARE(KeysAndValues(*dialog), (Pairs{{"10", "d"}, {"9", "b"}, {"B", "c"}, {"a", "a"}}));
  // The direction is shared by all columns: the next click sorts descending, wherever it is.
  clickHeader(1);
  QCOMPARE(KeysAndValues(*dialog), (Pairs{{"10", "d"}, {"B", "c"}, {"9", "b"}, {"a", "a"}}));
  QCOMPARE(TextBox(*dialog), QStringLiteral("RATE|9|b|10|d|a|a|B|c|"));
}

void MsgViewDlgTest::messageTextIsWhiteOnNavy() {
  auto dialog = Open(true, "RATE|A|1|");
  QVERIFY(dialog);
  auto* box = FindControlAs<QPlainTextEdit>(dialog.get(), CMsgViewDlg::IDC_MESSAGE);
  QVERIFY(box->isReadOnly());
  QTextCursor cursor(box->document());
  cursor.setPosition(3);
  QCOMPARE(cursor.charFormat().foreground().color(), QColor(255, 255, 255));
  QCOMPARE(cursor.charFormat().background().color(), QColor(0, 0, 128));
  QCOMPARE(box->palette().color(QPalette::Base), QColor(255, 255, 255));
}

CORVANE_WIDGET_TEST(MsgViewDlgTest);

#include "MsgViewDlgTest.moc"
