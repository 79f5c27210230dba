#include "editor/ReplaceValueDlg.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

#include "editor/ValueReplacement.h"
#include "protocol/MessageText.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

using namespace corvane::ui;

CReplaceValueDlg::CReplaceValueDlg(PromptSeam& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Replace Value"));
  setFont(DialogFont(10));
  const DialogUnits units(font());
  resize(units.size(230, 86));

  Place(new QLabel(QStringLiteral("Key"), this), units, 7, 9, 24, 8);
  keyBox_ = new QComboBox(this);
  SetControlId(keyBox_, IDC_KEY);
  keyBox_->setEditable(true);
  keyBox_->setInsertPolicy(QComboBox::NoInsert);
  // A typed key stays exactly as typed; the value box follows it on every change.
  keyBox_->setCompleter(nullptr);
  keyBox_->setMaxVisibleItems(15);
  Place(keyBox_, units, 34, 7, 136, 13);

  Place(new QLabel(QStringLiteral("Value"), this), units, 7, 27, 24, 8);
  valueBox_ = new QPlainTextEdit(this);
  SetControlId(valueBox_, IDC_VALUE);
  valueBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  valueBox_->setTabChangesFocus(true);
  valueBox_->installEventFilter(this);
  Place(valueBox_, units, 34, 25, 136, 54);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  SetControlId(ok, IDC_OK);
  ok->setDefault(true);
  Place(ok, units, 177, 7, 46, 14);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  SetControlId(cancel, IDC_CANCEL);
  Place(cancel, units, 177, 24, 46, 14);

  // The value box takes a larger window; OK and Cancel keep to the right edge.
  auto* growth = new WindowGrowth(this);
  growth->follow(keyBox_, kWider);
  growth->follow(valueBox_, kLarger);
  for (QWidget* control : {ok, cancel}) growth->follow(control, kWithRight);
  RememberGeometry(this, QStringLiteral("ReplaceValue"));

  connect(ok, &QPushButton::clicked, this, &CReplaceValueDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(keyBox_, &QComboBox::editTextChanged, this, &CReplaceValueDlg::OnKeyChanged);
}

CReplaceValueDlg::~CReplaceValueDlg() = default;

void CReplaceValueDlg::showEvent(QShowEvent* event) {
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CReplaceValueDlg::OnInitDialog() {
  keyValues_.clear();
  keyList_.clear();
  const std::string source = sourceMessage_.toStdString();
  if (source.size() >= 2) {
    const corvane::ParsedMessage parsed =
        corvane::ParseMessageText(source, corvane::MessageForm::Request);
    for (const corvane::ElementRow& row : parsed.rows) {
      const QString key = QString::fromStdString(row.key);
      keyValues_[key] = QString::fromStdString(row.value);
      keyList_ << key;
    }
  }
  QStringList sorted = keyList_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  const QSignalBlocker blocker(keyBox_);
  keyBox_->clear();
  keyBox_->addItems(sorted);
  key_.clear();
  value_.clear();
  ShowFields();
}

void CReplaceValueDlg::ShowFields() {
  const QSignalBlocker blocker(keyBox_);
  keyBox_->setCurrentIndex(-1);
  keyBox_->setEditText(key_);
  valueBox_->setPlainText(value_);
}

void CReplaceValueDlg::ReadFields() {
  key_ = keyBox_->currentText();
  value_ = valueBox_->toPlainText();
}

void CReplaceValueDlg::OnKeyChanged(const QString& key) {
  const auto found = keyValues_.find(key);
  valueBox_->setPlainText(found == keyValues_.end() ? QString() : found->second);
}

void CReplaceValueDlg::accept() {
  ReadFields();
  if (key_.isEmpty()) {
    // The window stays open so that the user can pick or type a key, or cancel.
    prompt_.warning(this, corvane::kEmptyKeyText, kAppTitle);
    keyBox_->setFocus();
    return;
  }
  QDialog::accept();
}

bool CReplaceValueDlg::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the value box is the window's OK, as in any small form; the value is one line.
  if (watched == valueBox_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      accept();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
