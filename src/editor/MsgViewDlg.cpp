#include "editor/MsgViewDlg.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>

#include "editor/GridListCtrl.h"
#include "editor/ImportElemDlg.h"
#include "protocol/MessageText.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

using corvane::ElementRow;
using corvane::MessageForm;
using namespace corvane::ui;

namespace {

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}
std::string ToStd(const QString& text) {
  return text.toStdString();
}

QPushButton* Button(QWidget* parent, int id, const QString& caption, const DialogUnits& units,
                    int x, int y, int width, int height) {
  auto* button = new QPushButton(caption, parent);
  SetControlId(button, id);
  Place(button, units, x, y, width, height);
  return button;
}

QLabel* Label(QWidget* parent, int id, const QString& caption, const DialogUnits& units, int x,
              int y, int width, int height) {
  auto* label = new QLabel(caption, parent);
  if (id) SetControlId(label, id);
  Place(label, units, x, y, width, height);
  return label;
}

}  // namespace

corvane::ImportElementsFn corvane::DatabaseImport(PromptSeam& prompt) {
  return [&prompt](QWidget* parent) -> std::optional<ImportedElements> {
    CImportElemDlg dialog(prompt, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return ImportedElements{dialog.requestType(), dialog.elements()};
  };
}

const QStringList& CMsgViewDlg::RequestTypes() {
  static const QStringList types = {"RATE", "SHIP", "PSHP", "CSHP", "VOID", "CLOS", "LABL",
                                    "UPLD", "STKA", "TINT", "BOLA", "INVC", "DPRN", "GLBL"};
  return types;
}

CMsgViewDlg::CMsgViewDlg(const corvane::EditorServices& services, QWidget* parent)
    : QDialog(parent),
      prompt_(services.prompt),
      importElements_(services.importElements),
      viewLabel_(services.viewLabel) {
  setWindowTitle(QStringLiteral("Message View"));
  setFont(DialogFont(10));
  listFont_ = font();
  BuildControls();
}

CMsgViewDlg::~CMsgViewDlg() = default;

void CMsgViewDlg::SetImportElements(corvane::ImportElementsFn importElements) {
  importElements_ = std::move(importElements);
}

void CMsgViewDlg::SetLabelViewer(corvane::ViewLabelFn viewLabel) {
  viewLabel_ = std::move(viewLabel);
}

void CMsgViewDlg::BuildControls() {
  const DialogUnits units(font());
  resize(units.size(284, 303));

  modeLabelControl_ = Label(this, IDC_MODE_LABEL, QStringLiteral("Response"), units, 7, 9, 40, 8);
  Label(this, IDC_REQUEST_LABEL, QStringLiteral("Request"), units, 52, 9, 30, 8);
  requestTypeBox_ = new QComboBox(this);
  SetControlId(requestTypeBox_, IDC_REQUEST_TYPE);
  requestTypeBox_->setEditable(true);
  requestTypeBox_->setInsertPolicy(QComboBox::NoInsert);
  // The box never completes what is typed: any request type may be entered as it stands.
  requestTypeBox_->setCompleter(nullptr);
  QStringList sorted = RequestTypes();
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  requestTypeBox_->addItems(sorted);
  requestTypeBox_->setCurrentIndex(-1);
  Place(requestTypeBox_, units, 84, 6, 70, 13);
  auto* copy = Button(this, IDC_COPY, QStringLiteral("&Copy"), units, 190, 6, 42, 14);
  auto* paste = Button(this, IDC_PASTE, QStringLiteral("&Paste"), units, 235, 6, 42, 14);

  messageBox_ = new QPlainTextEdit(this);
  SetControlId(messageBox_, IDC_MESSAGE);
  messageBox_->setReadOnly(true);
  messageBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  messageBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QPalette palette = messageBox_->palette();
  palette.setColor(QPalette::Base, Qt::white);
  messageBox_->setPalette(palette);
  Place(messageBox_, units, 7, 24, 270, 45);

  auto* elementsLabel = Label(this, 0, QStringLiteral("Data Elements"), units, 7, 76, 50, 8);
  auto* compose = Button(this, IDC_COMPOSE, QStringLiteral("^"), units, 58, 74, 16, 12);

  elementList_ = new CGridListCtrl(QString(), this);
  SetControlId(elementList_, IDC_ELEMENTS);
  elementList_->setShowGrid(true);
  elementList_->setSelectionBehavior(QAbstractItemView::SelectRows);
  elementList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  elementList_->InsertColumn(kKey, QStringLiteral("Key"), Qt::AlignLeft, 180);
  elementList_->InsertColumn(kValue, QStringLiteral("Value"), Qt::AlignLeft, 200);
  elementList_->InsertColumn(kReq, QStringLiteral("Req"), Qt::AlignHCenter, 25);
  elementList_->InsertColumn(kLen, QStringLiteral("Len"), Qt::AlignRight, 35);
  elementList_->InsertColumn(kNameRe, QStringLiteral("name_re"), Qt::AlignLeft, 100);
  // Every column can be dragged wider; the last one takes what is left of the list's width.
  elementList_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  elementList_->horizontalHeader()->setStretchLastSection(true);
  Place(elementList_, units, 7, 88, 270, 195);

  auto* insert = Button(this, IDC_INSERT, QStringLiteral("&Insert"), units, 7, 286, 42, 14);
  auto* remove = Button(this, IDC_DELETE, QStringLiteral("&Delete"), units, 52, 286, 42, 14);
  auto* clearAll =
      Button(this, IDC_CLEAR_ALL, QStringLiteral("Clear &All"), units, 97, 286, 42, 14);
  auto* import = Button(this, IDC_IMPORT, QStringLiteral("I&mport"), units, 142, 286, 42, 14);
  auto* ok = Button(this, IDC_OK, QStringLiteral("&OK"), units, 187, 286, 46, 14);
  ok->setDefault(true);
  viewLabelButton_ =
      Button(this, IDC_VIEW_LABEL, QStringLiteral("&View Label"), units, 187, 286, 46, 14);
  viewLabelButton_->setEnabled(false);
  auto* close = Button(this, IDC_CLOSE, QStringLiteral("&Close"), units, 237, 286, 40, 14);

  // A larger window gives the element list most of the extra height and the message text the
  // rest; the buttons keep to the edges.
  constexpr double kMessageShare = 0.25;
  auto* growth = new WindowGrowth(this);
  for (QWidget* control : {copy, paste}) growth->follow(control, kWithRight);
  growth->follow(messageBox_, {0, 0, 1, kMessageShare});
  growth->follow(elementsLabel, {0, kMessageShare, 0, 0});
  growth->follow(compose, {0, kMessageShare, 0, 0});
  growth->follow(elementList_, {0, kMessageShare, 1, 1 - kMessageShare});
  for (QWidget* control : {insert, remove, clearAll, import}) growth->follow(control, kWithBottom);
  for (QWidget* control : {ok, viewLabelButton_, close}) growth->follow(control, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("MessageView"));

  connect(copy, &QPushButton::clicked, this, &CMsgViewDlg::OnCopy);
  connect(paste, &QPushButton::clicked, this, &CMsgViewDlg::OnPaste);
  connect(compose, &QPushButton::clicked, this, &CMsgViewDlg::OnCompose);
  connect(insert, &QPushButton::clicked, this, &CMsgViewDlg::OnInsert);
  connect(remove, &QPushButton::clicked, this, &CMsgViewDlg::OnDelete);
  connect(clearAll, &QPushButton::clicked, this, &CMsgViewDlg::OnClearAll);
  connect(import, &QPushButton::clicked, this, &CMsgViewDlg::OnImport);
  connect(ok, &QPushButton::clicked, this, &CMsgViewDlg::OnOK);
  connect(viewLabelButton_, &QPushButton::clicked, this, &CMsgViewDlg::OnViewLabel);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(requestTypeBox_->lineEdit(), &QLineEdit::textEdited, this, [this] { Compose(false); });
  connect(requestTypeBox_, &QComboBox::activated, this, [this] { Compose(true); });
  connect(elementList_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { OnRowDoubleClicked(row); });
  connect(elementList_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &CMsgViewDlg::SortByColumn);
  connect(elementList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) { OnSelectionChanged(selected); });
}

void CMsgViewDlg::showEvent(QShowEvent* event) {
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CMsgViewDlg::OnInitDialog() {
  requestType_.clear();
  ReadMessageIntoList();
  const int requestOnly[] = {IDC_REQUEST_LABEL, IDC_REQUEST_TYPE, IDC_COMPOSE, IDC_INSERT,
                             IDC_DELETE,        IDC_CLEAR_ALL,    IDC_IMPORT,  IDC_OK};
  if (requestMode_) {
    viewLabelButton_->hide();
    modeLabel_ = QStringLiteral("Message");
  } else {
    for (int id : requestOnly) FindControl(this, id)->hide();
    modeLabel_ = QStringLiteral("Response");
    elementList_->SetEditLabels(false);
  }
  ShowFields();
}

void CMsgViewDlg::ShowFields() {
  modeLabelControl_->setText(modeLabel_);
  messageBox_->setPlainText(messageText_);
  // White text on a navy text background; the rest of the box stays white.
  QTextCursor cursor(messageBox_->document());
  cursor.select(QTextCursor::Document);
  QTextCharFormat format;
  format.setForeground(Qt::white);
  format.setBackground(QColor(0, 0, 128));
  cursor.mergeCharFormat(format);
  ShowRequestType(requestType_);
}

void CMsgViewDlg::ReadFields() {
  // The text box is read-only and always shows the message text, so only the request type
  // box holds anything the user may have changed.
  requestType_ = requestTypeBox_->currentText();
}

void CMsgViewDlg::ShowRequestType(const QString& requestType) {
  const QSignalBlocker blocker(requestTypeBox_);
  const int entry =
      requestType.isEmpty() ? -1 : requestTypeBox_->findText(requestType, Qt::MatchStartsWith);
  requestTypeBox_->setCurrentIndex(entry);
  if (entry < 0) requestTypeBox_->setEditText(requestType);
}

void CMsgViewDlg::ReadMessageIntoList() {
  elementList_->EndCellEdit();
  elementList_->setRowCount(0);
  const std::string text = ToStd(messageText_);
  const corvane::ParsedMessage parsed =
      corvane::ParseMessageText(text, requestMode_ ? MessageForm::Request : MessageForm::Response);
  if (parsed.requestType) requestType_ = FromStd(*parsed.requestType);
  for (const ElementRow& row : parsed.rows) AppendElement(row);
  if (text.size() >= 2) {
    messageBox_->setFont(listFont_);
    elementList_->setFont(listFont_);
  }
}

void CMsgViewDlg::AppendElement(const ElementRow& row) {
  const int index = elementList_->rowCount();
  elementList_->insertRow(index);
  elementList_->SetItemText(index, kKey, FromStd(row.key));
  elementList_->SetItemText(index, kValue, FromStd(row.value));
  elementList_->SetItemText(index, kReq, FromStd(row.required_flag));
  elementList_->SetItemText(index, kLen, FromStd(row.elem_length));
  elementList_->SetItemText(index, kNameRe, FromStd(row.name_re));
}

std::vector<ElementRow> CMsgViewDlg::Rows() const {
  std::vector<ElementRow> rows;
  for (int row = 0; row < elementList_->rowCount(); ++row) {
    rows.push_back(
        {ToStd(elementList_->ItemText(row, kKey)), ToStd(elementList_->ItemText(row, kValue)),
         ToStd(elementList_->ItemText(row, kReq)), ToStd(elementList_->ItemText(row, kLen)),
         ToStd(elementList_->ItemText(row, kNameRe))});
  }
  return rows;
}

void CMsgViewDlg::Compose(bool showRequestType) {
  // A cell still being edited belongs to the rows the user means.
  elementList_->EndCellEdit();
  ReadFields();
  const auto text = corvane::ComposeMessageText(
      ToStd(requestType_), Rows(), requestMode_ ? MessageForm::Request : MessageForm::Response);
  if (!text) return;
  messageText_ = FromStd(*text);
  if (showRequestType) {
    ShowFields();
  } else {
    const QString typed = requestTypeBox_->currentText();
    const int cursor = requestTypeBox_->lineEdit()->cursorPosition();
    ShowFields();
    // While the user types, the box keeps the typed text and the caret where it was.
    const QSignalBlocker blocker(requestTypeBox_);
    requestTypeBox_->setCurrentIndex(-1);
    requestTypeBox_->setEditText(typed);
    requestTypeBox_->lineEdit()->setCursorPosition(cursor);
  }
}

void CMsgViewDlg::OnCompose() {
  Compose(true);
}

void CMsgViewDlg::OnOK() {
  if (!requestMode_) return;
  Compose(true);
  ReadFields();
  QDialog::accept();
}

void CMsgViewDlg::accept() {
  OnOK();
}

void CMsgViewDlg::OnInsert() {
  const int row = elementList_->AppendRow(elementList_->rowCount());
  elementList_->scrollToItem(elementList_->item(row, kKey));
}

void CMsgViewDlg::OnDelete() {
  elementList_->EndCellEdit();
  const QModelIndexList selected = elementList_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const auto first = std::min_element(
      selected.begin(), selected.end(),
      [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  elementList_->removeRow(first->row());
}

void CMsgViewDlg::OnClearAll() {
  elementList_->EndCellEdit();
  elementList_->setRowCount(0);
  messageText_.clear();
  requestType_.clear();
  ShowFields();
}

void CMsgViewDlg::OnImport() {
  elementList_->EndCellEdit();
  if (!importElements_) return;
  const std::optional<corvane::ImportedElements> imported = importElements_(this);
  // A carrier's request always has CARRIER and SERVICE at least; less than that is no import.
  if (!imported || imported->rows.size() < 2) return;
  elementList_->setRowCount(0);
  messageText_.clear();
  for (const ElementRow& row : imported->rows) AppendElement(row);
  requestType_ = imported->requestType;
  ShowFields();
  Compose(true);
}

void CMsgViewDlg::OnCopy() {
  ReadFields();
  QGuiApplication::clipboard()->setText(messageText_);
}

void CMsgViewDlg::OnPaste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return;
  ReadFields();
  messageText_ = data->text();
  ShowFields();
  ReadMessageIntoList();
  ShowFields();
}

void CMsgViewDlg::OnViewLabel() {
  const QModelIndexList selected = elementList_->selectionModel()->selectedRows();
  if (selected.isEmpty() || !viewLabel_) return;
  int first = selected.front().row();
  for (const QModelIndex& index : selected) first = std::min(first, index.row());
  viewLabel_(elementList_->ItemText(first, kValue));
}

void CMsgViewDlg::OnRowDoubleClicked(int row) {
  prompt_.information(this, elementList_->ItemText(row, kValue), elementList_->ItemText(row, kKey));
}

void CMsgViewDlg::OnSelectionChanged(const QItemSelection& selected) {
  // Only rows that became selected count (the last of them when several did at once); a row
  // losing its selection changes nothing.
  int row = -1;
  for (const QModelIndex& index : selected.indexes()) row = std::max(row, index.row());
  if (row < 0) return;
  viewLabelButton_->setEnabled(corvane::IsLabelDataKey(ToStd(elementList_->ItemText(row, kKey))));
}

void CMsgViewDlg::SortByColumn(int column) {
  elementList_->EndCellEdit();
  sortColumn_ = column;
  struct Line {
    QStringList cells;
    bool selected;
  };
  std::vector<Line> lines;
  const int columns = elementList_->columnCount();
  for (int row = 0; row < elementList_->rowCount(); ++row) {
    Line line{{}, elementList_->selectionModel()->isRowSelected(row, QModelIndex())};
    for (int c = 0; c < columns; ++c) line.cells << elementList_->ItemText(row, c);
    lines.push_back(line);
  }
  // Byte by byte and case-sensitive, so "10" comes before "9" and "B" before "a".
  const bool descending = sortDescending_;
  std::stable_sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
    const QByteArray left = a.cells[column].toUtf8();
    const QByteArray right = b.cells[column].toUtf8();
    return descending ? right < left : left < right;
  });
  const QSignalBlocker blocker(elementList_->selectionModel());
  elementList_->clearSelection();
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    for (int c = 0; c < columns; ++c) elementList_->SetItemText(row, c, lines[row].cells[c]);
    if (lines[row].selected) {
      elementList_->selectionModel()->select(
          elementList_->model()->index(row, 0),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  elementList_->viewport()->update();
  sortDescending_ = !sortDescending_;
}
