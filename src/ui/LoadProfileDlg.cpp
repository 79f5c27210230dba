#include "ui/LoadProfileDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "widgets/DialogUnits.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

const QString kDataFilter = QStringLiteral("CSV Files(*.csv);;All Files(*.*)");

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

QString DurationProblem() {
  return QStringLiteral(
             "Duration: write a time from 1 ms to %1, such as 500ms, 30s, 10m or 1h, or leave "
             "it blank for none.")
      .arg(Text(DurationText(kMaxDurationMs)));
}

}  // namespace

CLoadProfileDlg::CLoadProfileDlg(PromptSeam& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Load Profile"));
  setFont(DialogFont());
  const DialogUnits du(font());
  resize(du.size(252, 226));
  // A wider window widens the fields, their units and hints keeping beside them; OK and Cancel
  // keep to the bottom right.
  auto* growth = new WindowGrowth(this);

  // A label names the control it is the buddy of and is disabled with it.
  auto label = [&](const QString& text, QWidget* buddy, int x, int y, int w, Follow how) {
    auto* l = new QLabel(text, this);
    l->setBuddy(buddy);
    Place(l, du, x, y, w, 8);
    growth->follow(l, how);
  };
  auto field = [&](int x, int y, int w, Follow how) {
    auto* edit = new QLineEdit(this);
    Place(edit, du, x, y, w, 12);
    growth->follow(edit, how);
    return edit;
  };
  auto radio = [&](const QString& text, int x, int y, int w) {
    auto* button = new QRadioButton(text, this);
    Place(button, du, x, y, w, 10);
    return button;
  };
  auto check = [&](const QString& text, int y) {
    auto* box = new QCheckBox(text, this);
    Place(box, du, 74, y, 170, 10);
    growth->follow(box, kWider);
    return box;
  };

  duration_ = field(74, 8, 60, kWider);
  label(QStringLiteral("Duration"), duration_, 10, 10, 60, kStay);
  label(QStringLiteral("blank: none; such as 10m"), duration_, 138, 10, 106, kWithRight);
  iterationsCap_ = check(QStringLiteral("Stop at the Iterations count too"), 23);

  closed_ = radio(QStringLiteral("Users send on their own (closed)"), 10, 39, 200);
  think_ = field(74, 52, 60, kWider);
  label(QStringLiteral("Think time"), think_, 22, 54, 50, kStay);
  label(QStringLiteral("ms (A-B)"), think_, 138, 54, 60, kWithRight);
  pacing_ = field(74, 68, 60, kWider);
  label(QStringLiteral("Pacing"), pacing_, 22, 70, 50, kStay);
  label(QStringLiteral("ms"), pacing_, 138, 70, 60, kWithRight);

  open_ = radio(QStringLiteral("Arrival rate (open)"), 10, 87, 200);
  rateChoice_ = radio(QStringLiteral("Rate"), 22, 101, 50);
  rate_ = field(74, 100, 60, kWider);
  label(QStringLiteral("requests/s"), rate_, 138, 102, 60, kWithRight);
  stagesChoice_ = radio(QStringLiteral("Stages"), 22, 117, 50);
  stages_ = field(74, 116, 170, kWider);
  label(QStringLiteral("such as 30s:0-500,5m:500,30s:500-0"), stages_, 74, 131, 170, kWider);
  auto* model = new QButtonGroup(this);
  model->addButton(closed_);
  model->addButton(open_);
  auto* openKind = new QButtonGroup(this);
  openKind->addButton(rateChoice_);
  openKind->addButton(stagesChoice_);

  data_ = field(74, 149, 126, kWider);
  label(QStringLiteral("Data file"), data_, 10, 151, 60, kStay);
  browse_ = new QPushButton(QStringLiteral("Browse..."), this);
  browse_->setAutoDefault(false);
  Place(browse_, du, 204, 148, 40, 14);
  growth->follow(browse_, kWithRight);
  order_ = new QComboBox(this);
  order_->addItem(QStringLiteral("Shared by all users"), int(DataOrder::Shared));
  order_->addItem(QStringLiteral("Per user"), int(DataOrder::PerUser));
  order_->addItem(QStringLiteral("Random"), int(DataOrder::Random));
  Place(order_, du, 74, 165, 100, 12);
  label(QStringLiteral("Order"), order_, 10, 167, 60, kStay);
  wrap_ = check(QStringLiteral("Start the rows again when they run out"), 181);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  Place(ok, du, 140, 204, 50, 14);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  Place(cancel, du, 194, 204, 50, 14);
  for (QWidget* control : {ok, cancel}) growth->follow(control, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("LoadProfile"));

  for (QRadioButton* button : {closed_, open_, rateChoice_, stagesChoice_}) {
    connect(button, &QRadioButton::toggled, this, &CLoadProfileDlg::updateEnabled);
  }
  for (QLineEdit* edit : {duration_, data_}) {
    connect(edit, &QLineEdit::textChanged, this, &CLoadProfileDlg::updateEnabled);
  }
  connect(browse_, &QPushButton::clicked, this, &CLoadProfileDlg::browse);
  connect(ok, &QPushButton::clicked, this, &CLoadProfileDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CLoadProfileDlg::reject);
  showFields();
}

int CLoadProfileDlg::exec() {
  showFields();
  return QDialog::exec();
}

void CLoadProfileDlg::showFields() {
  const LoadProfile& p = profile;
  duration_->setText(p.durationMs > 0 ? Text(DurationText(p.durationMs)) : QString());
  iterationsCap_->setChecked(p.iterationsCap);
  (p.openModel() ? open_ : closed_)->setChecked(true);
  (p.stages.empty() ? rateChoice_ : stagesChoice_)->setChecked(true);
  rate_->setText(p.rate > 0 ? Text(RateText(p.rate)) : QString());
  stages_->setText(Text(StagesText(p.stages)));
  QString think;
  if (p.thinkMaxMs > 0) {
    think = QString::number(p.thinkMinMs);
    if (p.thinkMaxMs != p.thinkMinMs) think += QStringLiteral("-%1").arg(p.thinkMaxMs);
  }
  think_->setText(think);
  pacing_->setText(p.pacingMs > 0 ? QString::number(p.pacingMs) : QString());
  data_->setText(Text(p.dataFile));
  order_->setCurrentIndex(std::max(0, order_->findData(int(p.dataOrder))));
  wrap_->setChecked(p.dataWrap);
  updateEnabled();
}

void CLoadProfileDlg::updateEnabled() {
  const bool open = open_->isChecked();
  const bool stages = open && stagesChoice_->isChecked();
  // Stages say for themselves how long the run lasts.
  duration_->setEnabled(!stages);
  iterationsCap_->setEnabled(!stages && !duration_->text().trimmed().isEmpty());
  rateChoice_->setEnabled(open);
  stagesChoice_->setEnabled(open);
  rate_->setEnabled(open && !stages);
  stages_->setEnabled(stages);
  think_->setEnabled(!open);
  pacing_->setEnabled(!open);
  const bool data = !data_->text().trimmed().isEmpty();
  order_->setEnabled(data);
  wrap_->setEnabled(data);
  for (QLabel* l : findChildren<QLabel*>()) {
    if (l->buddy()) l->setEnabled(l->buddy()->isEnabled());
  }
}

void CLoadProfileDlg::browse() {
  const QString chosen =
      prompt_.openFileName(this, QStringLiteral("Data File"), data_->text().trimmed(), kDataFilter);
  if (!chosen.isEmpty()) data_->setText(chosen);
}

bool CLoadProfileDlg::refuse(QWidget* field, const QString& text) {
  prompt_.warning(this, text, kAppTitle);
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  return false;
}

bool CLoadProfileDlg::readFields() {
  // Only what applies to the choices is read: a disabled field's text neither counts nor stops
  // OK, and stays in the field.
  LoadProfile read;
  const bool open = open_->isChecked();
  const bool stages = open && stagesChoice_->isChecked();
  if (!stages) {
    const QString text = duration_->text().trimmed();
    if (!text.isEmpty()) {
      const auto ms = ParseDurationText(text.toStdString());
      if (!ms) return refuse(duration_, DurationProblem());
      read.durationMs = *ms;
      read.iterationsCap = iterationsCap_->isChecked();
    }
  }
  if (stages) {
    ParsedStages parsed = ParseStagesText(stages_->text().toStdString());
    if (!parsed.error.empty()) {
      return refuse(stages_, QStringLiteral("Stages: %1.").arg(Text(parsed.error)));
    }
    read.stages = std::move(parsed.stages);
  } else if (open) {
    const auto rate = ParseRateText(rate_->text().toStdString());
    if (!rate || *rate <= 0) {
      return refuse(rate_, QStringLiteral("Rate: write the requests a second, more than 0 and at "
                                          "most %1, such as 50 or 2.5.")
                               .arg(Text(RateText(kMaxRate))));
    }
    if (read.durationMs == 0) {
      return refuse(duration_, QStringLiteral("Duration: an arrival rate needs a duration to say "
                                              "how long the run lasts (or give stages instead "
                                              "of a rate)."));
    }
    read.rate = *rate;
  } else {
    const QString think = think_->text().trimmed();
    if (!think.isEmpty() &&
        !ParseMsRange(think.toStdString(), read.thinkMinMs, read.thinkMaxMs, kMaxThinkMs)) {
      return refuse(think_, QStringLiteral("Think time: write A-B milliseconds, A no more than B "
                                           "and B at most %1, such as 100-300, or leave it "
                                           "blank for none.")
                                .arg(kMaxThinkMs));
    }
    const QString pacing = pacing_->text().trimmed();
    int low = 0, high = 0;
    if (!pacing.isEmpty() && (pacing.contains(QLatin1Char('-')) ||
                              !ParseMsRange(pacing.toStdString(), low, high, kMaxThinkMs))) {
      return refuse(pacing_, QStringLiteral("Pacing: write a number of milliseconds up to %1, or "
                                            "leave it blank for none.")
                                 .arg(kMaxThinkMs));
    }
    read.pacingMs = low;
  }
  // Order and wrap mean something only with a data file.
  const QString data = data_->text().trimmed();
  if (data.contains(QLatin1Char('\n')) || data.contains(QLatin1Char('\r'))) {
    return refuse(data_, QStringLiteral("Data file: the name cannot hold a line break."));
  }
  if (!data.isEmpty()) {
    read.dataFile = data.toStdString();
    read.dataOrder = static_cast<DataOrder>(order_->currentData().toInt());
    read.dataWrap = wrap_->isChecked();
  }
  // The fields above leave nothing for it to refuse; it stays the last word on what can run.
  if (auto problem = ValidateLoadProfile(read)) {
    return refuse(open ? static_cast<QWidget*>(open_) : closed_,
                  QStringLiteral("The load profile cannot run: %1.").arg(Text(*problem)));
  }
  profile = std::move(read);
  return true;
}

void CLoadProfileDlg::accept() {
  if (readFields()) QDialog::accept();
}

}  // namespace corvane::ui
