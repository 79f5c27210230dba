#include "ui/RunControlsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <climits>
#include <thread>

#include "files/LoadProfileFile.h"
#include "session/RunSession.h"
#include "ui/LoadProfileDlg.h"
#include "ui/PanelButton.h"
#include "ui/RampupDlg.h"
#include "ui/TimeoutsDlg.h"
#include "widgets/DialogUnits.h"
#include "widgets/FieldExchange.h"
#include "widgets/Profile.h"
#include "widgets/UpDownControl.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

const QString kConnectTimeoutKey = QStringLiteral("Run/ConnectTimeoutMs");
// The progress of a run that its time ends goes in tenths of a second.
constexpr std::int64_t kProgressStepMicros = 100'000;
const QString kExchangeTimeoutKey = QStringLiteral("Run/ExchangeTimeoutMs");
const QString kIoThreadsKey = QStringLiteral("Run/IoThreads");

// A time limit of runs from the profile ([Run]), in milliseconds; 0 when none is set.
int TimeLimitSetting(const QString& key) {
  return std::clamp(UserProfile().value(key, 0).toInt(), 0, kMaxTimeoutMs);
}

// The event-loop threads of runs from the profile ([Run]); 0 (one per core) when none is set or
// the value is not a number of threads the engine takes.
int IoThreadsSetting() {
  bool ok = false;
  const int threads = UserProfile().value(kIoThreadsKey).toInt(&ok);
  return ok && threads >= 0 && threads <= kMaxIoThreads ? threads : 0;
}

QString IoThreadsQuestion(unsigned cores) {
  QString text = QStringLiteral(
      "Event-loop threads that carry the users of a run, 0 for one per core, "
      "less one for a server on this computer");
  if (cores == 1) {
    text += QStringLiteral(" (this computer has 1 core):");
  } else if (cores > 1) {
    text += QStringLiteral(" (this computer has %1 cores):").arg(cores);
  } else {
    text += QStringLiteral(" (this computer does not tell how many cores it has):");
  }
  return text;
}

// The run when its time ends it: it plans no rows in advance (they are made as it goes) and
// its load profile gives it a time.
const Run* TimedRun(const RunController& controller) {
  const Run* run = controller.run();
  return run && controller.progressTotal() == 0 && run->plannedMicros() > 0 ? run : nullptr;
}

// "1:23", "12:05:09": whole seconds.
QString ClockText(std::int64_t seconds) {
  const QChar zero(u'0');
  if (seconds < 3600) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
  }
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, zero)
      .arg(seconds % 60, 2, 10, zero);
}

QLineEdit* NumberField(QWidget* parent, const DialogUnits& du, int id, const QString& text, int x,
                       int y, int w, int h) {
  auto* field = new QLineEdit(text, parent);
  field->setAlignment(Qt::AlignRight);
  SetControlId(field, id);
  Place(field, du, x, y, w, h);
  return field;
}

// The arrows beside a number field, which then gives up their width.
UpDownControl* Arrows(QWidget* parent, const DialogUnits& du, QLineEdit* field, int id, int x,
                      int y) {
  auto* arrows = new UpDownControl(field, 1, 32767, parent);
  SetControlId(arrows, id);
  Place(arrows, du, x, y, 7, 12);
  field->resize(field->width() - arrows->width(), field->height());
  return arrows;
}

}  // namespace

RunControlsPanel::RunControlsPanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth,
                                   PromptSeam& prompt, RunSession& session, double queueShare)
    : QObject(&dialog), dialog_(dialog), prompt_(prompt), session_(session) {
  connectTimeoutMs_ = TimeLimitSetting(kConnectTimeoutKey);
  exchangeTimeoutMs_ = TimeLimitSetting(kExchangeTimeoutKey);
  session.controller().ioThreads = IoThreadsSetting();
  auto label = [&](const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, &dialog);
    Place(l, du, x, y, w, h);
  };
  port_ = NumberField(&dialog, du, 1001, QStringLiteral("1200"), 152, 7, 26, 12);
  host_ = new QLineEdit(QString::fromStdString(DefaultHost()), &dialog);
  SetControlId(host_, 1000);
  Place(host_, du, 25, 7, 106, 12);
  iterations_ = NumberField(&dialog, du, 1002, QStringLiteral("1"), 220, 7, 32, 12);
  iterationsSpin_ = Arrows(&dialog, du, iterations_, 1026, 245, 7);
  userCount_ = NumberField(&dialog, du, 1003, QStringLiteral("1"), 298, 7, 27, 12);
  userCountSpin_ = Arrows(&dialog, du, userCount_, 1027, 318, 7);

  prefixConnect_ = new QCheckBox(QStringLiteral("Prefix CONNECT"), &dialog);
  prefixConnect_->setChecked(true);
  SetControlId(prefixConnect_, 1009);
  Place(prefixConnect_, du, 140, 24, 70, 10);
  suffixDisconnect_ = new QCheckBox(QStringLiteral("Suffix DISCONNECT"), &dialog);
  suffixDisconnect_->setChecked(true);
  SetControlId(suffixDisconnect_, 1010);
  Place(suffixDisconnect_, du, 214, 24, 81, 10);

  send_ = MakeButton(&dialog, du, 1006, QStringLiteral("Send"), 333, 38, 33, 14);
  send_->setShortcut(QKeySequence(kSendShortcut));
  abort_ = MakeButton(&dialog, du, 1007, QStringLiteral("Abort"), 333, 7, 33, 14);
  abort_->setShortcut(QKeySequence(kAbortShortcut));
  abort_->setEnabled(false);
  connect_ = MakeButton(&dialog, du, 1013, QStringLiteral("Connect"), 130, 308, 50, 14);
  connect_->hide();

  label(QStringLiteral("Host"), 7, 9, 16, 8);
  label(QStringLiteral("Port"), 136, 9, 15, 8);
  label(QStringLiteral("Iterations"), 184, 9, 33, 8);
  label(QStringLiteral("User Count"), 257, 9, 37, 8);

  progress_ = new QProgressBar(&dialog);
  progress_->setTextVisible(false);
  progress_->setRange(0, 1);
  progress_->setValue(0);
  SetControlId(progress_, 1016);
  Place(progress_, du, 59, 130, 307, 7);
  status_ = new QLabel(&dialog);
  status_->setTextFormat(Qt::PlainText);
  SetControlId(status_, 1017);
  Place(status_, du, 7, 309, 284, 8);
  auto* line = new QFrame(&dialog);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  Place(line, du, 7, 21, 359, 1);

  connect(send_, &QPushButton::clicked, this, &RunControlsPanel::sendRequested);
  connect(abort_, &QPushButton::clicked, this, &RunControlsPanel::abortRequested);
  connect(connect_, &QPushButton::clicked, this, &RunControlsPanel::connectRequested);
  // Tenths of a second: the steps of the progress bar of a run that its time ends.
  clock_.setInterval(100);
  connect(&clock_, &QTimer::timeout, this, [this] {
    updateProgress();
    status_->setText(statusLine());
  });

  growth.follow(abort_, kWithRight);
  growth.follow(send_, kWithRight);
  growth.follow(line, kWider);
  growth.follow(progress_, Follow{0, queueShare, 1, 0});
  growth.follow(status_, kWiderAtBottom);
  growth.follow(connect_, kWithBottom);
  updateSendState();
}

std::optional<RunSettings> RunControlsPanel::readSettings() {
  const auto host = ReadTextField(prompt_, host_, kMaxHostLength);
  if (!host) return std::nullopt;
  const auto port = ReadIntField(prompt_, port_, kMinPort, kMaxPort);
  if (!port) return std::nullopt;
  const auto iterations = ReadIntField(prompt_, iterations_, 1, kMaxIterations);
  if (!iterations) return std::nullopt;
  const auto users = ReadIntField(prompt_, userCount_, 1, kMaxUserCount);
  if (!users) return std::nullopt;
  RunSettings s;
  s.host = host->trimmed().toStdString();
  s.port = *port;
  s.iterations = *iterations;
  s.userCount = *users;
  s.prefixConnect = prefixConnect_->isChecked();
  s.suffixDisconnect = suffixDisconnect_->isChecked();
  s.connectTimeoutMs = connectTimeoutMs_;
  s.exchangeTimeoutMs = exchangeTimeoutMs_;
  return s;
}

void RunControlsPanel::usePort(int port) {
  port_->setText(QString::number(port));
}

void RunControlsPanel::showRun() {
  // Everything a run switches follows from the session's state, whatever happened before.
  const RunController& controller = session_.controller();
  enableSettings(session_.settingsUsable());
  enableRunControls(session_.runControlsUsable());
  abort_->setEnabled(session_.abortUsable());
  connect_->setText(controller.connected() ? QStringLiteral("Disconnect")
                                           : QStringLiteral("Connect"));
  // Connecting, or waiting for the Connect command's connections or for the server to be found.
  setBusy(controller.phase() == RunPhase::Connecting || controller.waiting());
  status_->setText(statusLine());
  updateProgress();
  const Run* timed = TimedRun(controller);
  if (timed && !timed->finished()) {
    if (!clock_.isActive()) clock_.start();
  } else {
    clock_.stop();
  }
}

QString RunControlsPanel::statusLine() const {
  const RunController& controller = session_.controller();
  QString text = QString::fromStdString(controller.statusText());
  const Run* run = TimedRun(controller);
  // Once the run stops or has ended, the time it had left says nothing any more.
  if (!run || run->phase() == RunPhase::Stopping || run->finished()) return text;
  // The time left rounded up, so that the last second reads "0:01 left", and the time gone
  // rounded down: together they make the time planned.
  const std::int64_t planned = run->plannedMicros();
  const std::int64_t left = std::clamp<std::int64_t>(run->timeLeftMicros(), 0, planned);
  const std::int64_t leftSeconds = (left + 999'999) / 1'000'000;
  const std::int64_t goneSeconds = (planned - left) / 1'000'000;
  const QString times = ClockText(goneSeconds) + QStringLiteral(" gone, ") +
                        ClockText(leftSeconds) + QStringLiteral(" left");
  return text.isEmpty() ? times : text + QStringLiteral("\t ") + times;
}

void RunControlsPanel::setQueueCount(int count) {
  queueCount_ = count;
  updateSendState();
}

void RunControlsPanel::release() {
  setBusy(false);
}

void RunControlsPanel::enableSettings(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{host_, port_, iterations_, userCount_,
                                                    iterationsSpin_, userCountSpin_}) {
    w->setEnabled(on);
  }
}

void RunControlsPanel::enableRunControls(bool on) {
  runControlsOn_ = on;
  prefixConnect_->setEnabled(on);
  suffixDisconnect_->setEnabled(on);
  updateSendState();
}

void RunControlsPanel::updateSendState() {
  // While a run holds the run controls, queue edits never bring Send back.
  send_->setEnabled(queueCount_ > 0 && runControlsOn_);
}

void RunControlsPanel::updateProgress() {
  const RunController& controller = session_.controller();
  long total = controller.progressTotal();
  long position = controller.progressPosition();
  if (const Run* run = TimedRun(controller)) {
    // Its time, in tenths of a second: the time planned, and how much of it has gone. Its end
    // puts the indicator back to 0 as the end of a normal run of rows does.
    const std::int64_t planned = run->plannedMicros();
    total = static_cast<long>(planned / kProgressStepMicros);
    position = controller.runOver() && !run->plan().rampupRun()
                   ? 0
                   : static_cast<long>((planned - run->timeLeftMicros()) / kProgressStepMicros);
  }
  if (total != progressTotal_) {
    progressTotal_ = total;
    progress_->setRange(0, static_cast<int>(std::clamp<long>(total, 1, INT_MAX)));
  }
  progress_->setValue(static_cast<int>(std::clamp<long>(position, 0, progress_->maximum())));
}

void RunControlsPanel::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void RunControlsPanel::OnTimeLimits() {
  CTimeoutsDlg dialog(prompt_, &dialog_);
  dialog.connectTimeoutMs = connectTimeoutMs_;
  dialog.exchangeTimeoutMs = exchangeTimeoutMs_;
  if (dialog.exec() != QDialog::Accepted) return;
  connectTimeoutMs_ = dialog.connectTimeoutMs;
  exchangeTimeoutMs_ = dialog.exchangeTimeoutMs;
  QSettings profile = UserProfile();
  profile.setValue(kConnectTimeoutKey, connectTimeoutMs_);
  profile.setValue(kExchangeTimeoutKey, exchangeTimeoutMs_);
}

void RunControlsPanel::OnIoThreads() {
  // A run takes the number when it starts, so one in progress keeps the threads it has.
  RunController& controller = session_.controller();
  const std::optional<int> threads =
      prompt_.askNumber(&dialog_, kAppTitle, IoThreadsQuestion(std::thread::hardware_concurrency()),
                        controller.ioThreads, 0, kMaxIoThreads, 1);
  if (!threads) return;
  controller.ioThreads = *threads;
  UserProfile().setValue(kIoThreadsKey, *threads);
}

void RunControlsPanel::OnRampupSettings() {
  CRampupDlg dialog(prompt_, &dialog_);
  dialog.settings = session_.controller().rampup;
  if (dialog.exec() != QDialog::Accepted) return;
  session_.controller().rampup = dialog.settings;
  emit modeChanged();
}

void RunControlsPanel::OnLoadProfile() {
  // Send copies the profile into the run's plan, so a run in progress keeps the one it has.
  CLoadProfileDlg dialog(prompt_, &dialog_);
  dialog.profile = session_.controller().load;
  if (dialog.exec() != QDialog::Accepted) return;
  session_.controller().load = dialog.profile;
}

void RunControlsPanel::saveLoadProfileBeside(const QString& requestFile) {
  if (auto error = SaveLoadProfileBeside(requestFile.toStdString(), session_.controller().load)) {
    prompt_.warning(&dialog_,
                    QString::fromStdString(*error) +
                        QStringLiteral(" The requests were saved; their load profile was not."),
                    kAppTitle);
  }
}

void RunControlsPanel::readLoadProfileBeside(const QString& requestFile) {
  const LoadProfileFile read = ReadLoadProfileFile(LoadProfilePathFor(requestFile.toStdString()));
  if (read.missing) return;
  if (!read.profile) {
    prompt_.warning(
        &dialog_,
        QString::fromStdString(read.error) + QStringLiteral(" The load profile stays as it was."),
        kAppTitle);
    return;
  }
  session_.controller().load = *read.profile;
}

}  // namespace corvane::ui
