#include "ui/TimeoutsDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "engine/RunSettings.h"
#include "widgets/DialogUnits.h"
#include "widgets/FieldExchange.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

CTimeoutsDlg::CTimeoutsDlg(PromptSeam& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Time limits"));
  setFont(DialogFont());
  const DialogUnits du(font());
  resize(du.size(206, 86));
  // A wider window widens the fields, their units keeping beside them; OK and Cancel keep to
  // the bottom right.
  auto* growth = new WindowGrowth(this);

  auto* digits =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  auto field = [&](const QString& text, int y) {
    auto* label = new QLabel(text, this);
    Place(label, du, 10, y + 2, 90, 8);
    auto* edit = new QLineEdit(this);
    edit->setValidator(digits);
    edit->setAlignment(Qt::AlignRight);
    Place(edit, du, 104, y, 50, 12);
    growth->follow(edit, kWider);
    auto* unit = new QLabel(QStringLiteral("Milli Seconds"), this);
    Place(unit, du, 158, y + 2, 46, 8);
    growth->follow(unit, kWithRight);
    return edit;
  };
  connect_ = field(QStringLiteral("Connect time limit"), 8);
  exchange_ = field(QStringLiteral("Exchange time limit"), 25);
  auto* note = new QLabel(QStringLiteral("0 waits as long as it takes."), this);
  Place(note, du, 10, 44, 190, 8);
  growth->follow(note, kWider);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  Place(ok, du, 94, 64, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  Place(cancel, du, 148, 64, 50, 14);
  for (QWidget* control : {ok, cancel}) growth->follow(control, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("TimeLimits"));
  connect(ok, &QPushButton::clicked, this, &CTimeoutsDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CTimeoutsDlg::reject);
}

int CTimeoutsDlg::exec() {
  showFields();
  return QDialog::exec();
}

void CTimeoutsDlg::showFields() {
  connect_->setText(QString::number(connectTimeoutMs));
  exchange_->setText(QString::number(exchangeTimeoutMs));
}

bool CTimeoutsDlg::readFields() {
  const auto connectMs = ReadIntField(prompt_, connect_, 0, kMaxTimeoutMs);
  if (!connectMs) return false;
  const auto exchangeMs = ReadIntField(prompt_, exchange_, 0, kMaxTimeoutMs);
  if (!exchangeMs) return false;
  connectTimeoutMs = *connectMs;
  exchangeTimeoutMs = *exchangeMs;
  return true;
}

void CTimeoutsDlg::accept() {
  if (readFields()) QDialog::accept();
}

}  // namespace corvane::ui
