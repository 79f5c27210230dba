#include "ui/RampupDlg.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "widgets/DialogUnits.h"
#include "widgets/FieldExchange.h"
#include "widgets/UpDownControl.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

CRampupDlg::CRampupDlg(PromptSeam& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Rampup settings"));
  setFont(DialogFont());
  const DialogUnits du(font());
  resize(du.size(186, 122));
  // A wider window widens the fields, their arrows and the unit keeping beside them; OK and
  // Cancel keep to the bottom right.
  auto* growth = new WindowGrowth(this);

  enable_ = new QCheckBox(QStringLiteral("Enable Rampup"), this);
  SetControlId(enable_, 1029);
  Place(enable_, du, 10, 8, 90, 10);

  const QRegularExpressionValidator* digits =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  struct Field {
    const char* label;
    int editId;
    int spinId;
    int spinMax;
    QLineEdit** edit;
  };
  const Field fields[] = {
      {"Initial Users", 1030, 1031, 1000, &initial_},
      {"Step", 1032, 1033, 1000, &step_},
      {"Maximum", 1034, 1035, 1000, &maximum_},
      {"Ramp Time", 1036, 1037, 1000, &rampTime_},
  };
  int y = 24;
  for (const Field& f : fields) {
    auto* label = new QLabel(QString::fromLatin1(f.label), this);
    Place(label, du, 10, y + 2, 50, 8);
    auto* edit = new QLineEdit(this);
    edit->setValidator(digits);
    edit->setAlignment(Qt::AlignRight);
    SetControlId(edit, f.editId);
    Place(edit, du, 64, y, 48, 12);
    growth->follow(edit, kWider);
    auto* spin = new UpDownControl(edit, 1, f.spinMax, this);
    SetControlId(spin, f.spinId);
    Place(spin, du, 112, y, 9, 12);
    growth->follow(spin, kWithRight);
    *f.edit = edit;
    y += 17;
  }
  auto* unit = new QLabel(QStringLiteral("Milli Seconds"), this);
  Place(unit, du, 125, y - 17 + 2, 55, 8);
  growth->follow(unit, kWithRight);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  SetControlId(ok, 1);
  ok->setDefault(true);
  Place(ok, du, 74, 100, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  SetControlId(cancel, 2);
  cancel->setAutoDefault(false);
  Place(cancel, du, 128, 100, 50, 14);
  for (QWidget* control : {ok, cancel}) growth->follow(control, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("Rampup"));
  connect(ok, &QPushButton::clicked, this, &CRampupDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CRampupDlg::reject);
}

int CRampupDlg::exec() {
  showFields();
  return QDialog::exec();
}

void CRampupDlg::showFields() {
  enable_->setChecked(settings.rampupEnabled);
  initial_->setText(QString::number(settings.initialUsers));
  step_->setText(QString::number(settings.stepUsers));
  maximum_->setText(QString::number(settings.maximumUsers));
  rampTime_->setText(QString::number(settings.rampTimeMs));
}

bool CRampupDlg::readFields() {
  const auto initial = ReadIntField(prompt_, initial_, 1, kMaxRampupUsers);
  if (!initial) return false;
  const auto step = ReadIntField(prompt_, step_, 1, kMaxRampupUsers);
  if (!step) return false;
  const auto maximum = ReadIntField(prompt_, maximum_, 1, kMaxRampupUsers);
  if (!maximum) return false;
  const auto rampTime = ReadIntField(prompt_, rampTime_, kMinRampTimeMs, kMaxRampTimeMs);
  if (!rampTime) return false;
  settings = RampupSettings{enable_->isChecked(), *initial, *step, *maximum, *rampTime};
  return true;
}

void CRampupDlg::accept() {
  if (readFields()) QDialog::accept();
}

}  // namespace corvane::ui
