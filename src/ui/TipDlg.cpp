#include "ui/TipDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <ctime>

#include "ui/TipsFile.h"
#include "widgets/DialogUnits.h"
#include "widgets/Prompt.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

constexpr qint64 kMaxTipLine = 9999;

// The light bulb beside the heading, 40 × 53.
QPixmap BulbPixmap() {
  QPixmap pixmap(40, 53);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(150, 120, 0), 1.5));
  p.setBrush(QColor(255, 235, 90));
  p.drawEllipse(QRectF(6, 4, 28, 28));
  p.setBrush(QColor(170, 170, 170));
  p.setPen(QPen(QColor(90, 90, 90), 1.2));
  p.drawRect(QRectF(13, 31, 14, 12));
  for (int y : {35, 39}) p.drawLine(QPointF(13, y), QPointF(27, y));
  p.setBrush(QColor(90, 90, 90));
  p.drawRoundedRect(QRectF(16, 43, 8, 5), 2, 2);
  p.setPen(QPen(QColor(200, 140, 0), 1.5));
  p.drawLine(QPointF(16, 31), QPointF(18, 20));
  p.drawLine(QPointF(24, 31), QPointF(22, 20));
  return pixmap;
}

}  // namespace

std::unique_ptr<QSettings> CTipDlg::Profile() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QCoreApplication::applicationName());
}

QString CTipDlg::CreationText(const QString& path) {
  const QFileInfo info(path);
  QDateTime created = info.birthTime();
  if (!created.isValid()) created = info.lastModified();
  const std::time_t t = static_cast<std::time_t>(created.toSecsSinceEpoch());
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  return QString::fromLatin1(text).trimmed();
}

CTipDlg::CTipDlg(PromptSeam& prompt, QWidget* parent) : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Tip of the Day"));
  setFont(DialogFont());
  const DialogUnits du(font());
  resize(du.size(231, 164));

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setStyleSheet(QStringLiteral("color: black"));
  Place(frame, du, 12, 11, 207, 123);
  showBox_ = new QCheckBox(QStringLiteral("&Show Tips on StartUp"), this);
  SetControlId(showBox_, 1001);
  Place(showBox_, du, 12, 146, 85, 10);
  next_ = new QPushButton(QStringLiteral("&Next Tip"), this);
  next_->setAutoDefault(false);
  SetControlId(next_, 1002);
  Place(next_, du, 109, 143, 50, 14);
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setDefault(true);
  SetControlId(close, 1);
  Place(close, du, 168, 143, 50, 14);
  pictureRect_ = du.rect(20, 17, 190, 111);
  tipBox_ = new QPlainTextEdit(this);
  tipBox_->setReadOnly(true);
  tipBox_->setFrameShape(QFrame::Box);
  QPalette white = tipBox_->palette();
  white.setColor(QPalette::Base, Qt::white);
  tipBox_->setPalette(white);
  SetControlId(tipBox_, 1051);
  Place(tipBox_, du, 20, 47, 190, 81);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  Place(line, du, 20, 41, 190, 1);
  // The tip and its white picture take a larger window; the rest keeps to the bottom edge.
  auto* growth = new WindowGrowth(this);
  growth->follow(frame, kLarger);
  growth->follow(tipBox_, kLarger);
  growth->follow(line, kWider);
  growth->follow(showBox_, kWithBottom);
  growth->follow(next_, kWithBottomRight);
  growth->follow(close, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("TipOfTheDay"));
  connect(next_, &QPushButton::clicked, this, &CTipDlg::OnNextTip);
  connect(close, &QPushButton::clicked, this, &CTipDlg::accept);

  headingFont_ = QFont(QStringLiteral("serif"));
  headingFont_.setStyleHint(QFont::Serif);
  headingFont_.setPointSizeF(font().pointSizeF() * 1.5);
  headingFont_.setBold(true);

  const auto profile = Profile();
  showAtStartup = profile->value(QStringLiteral("Tip/StartUp"), 0).toInt() == 0;
  qint64 position = profile->value(QStringLiteral("Tip/FilePos"), 0).toLongLong();

  const QString path = TipsFilePath();
  tipsFile_.setFileName(path);
  if (!tipsFile_.open(QIODevice::ReadOnly | QIODevice::Text)) {
    tipText = kTipsMissingText;
    next_->setEnabled(false);
    showFields();
    return;
  }
  const QString created = CreationText(path);
  if (created != profile->value(QStringLiteral("Tip/TimeStamp")).toString()) {
    position = 0;
    profile->setValue(QStringLiteral("Tip/TimeStamp"), created);
  }
  if (position < 0 || position > tipsFile_.size() || !tipsFile_.seek(position)) {
    prompt_.warning(this, kTipsTroubleText, kAppTitle);
  } else {
    ReadNextTip(tipText);
  }
  showFields();
}

CTipDlg::~CTipDlg() {
  if (tipsFile_.isOpen()) {
    Profile()->setValue(QStringLiteral("Tip/FilePos"), tipsFile_.pos());
    tipsFile_.close();
  }
}

void CTipDlg::ReadNextTip(QString& text) {
  if (!tipsFile_.isOpen()) return;
  // One rewind is allowed per call: a file without a single tip line gives up after a whole
  // pass instead of reading round for ever.
  bool rewound = false;
  for (;;) {
    const QByteArray line = tipsFile_.readLine(kMaxTipLine + 1);
    if (line.isEmpty()) {
      if (rewound) {
        text.clear();
        return;
      }
      rewound = true;
      if (!tipsFile_.seek(0)) {
        prompt_.warning(this, kTipsTroubleText, kAppTitle);
        text.clear();
        return;
      }
      continue;
    }
    const char first = line.at(0);
    if (first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == ';') continue;
    text = QString::fromLatin1(line);
    for (QChar& c : text) {
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return;
  }
}

void CTipDlg::showFields() {
  showBox_->setChecked(showAtStartup);
  tipBox_->setPlainText(tipText);
}

void CTipDlg::readFields() {
  showAtStartup = showBox_->isChecked();
}

int CTipDlg::exec() {
  showFields();
  return QDialog::exec();
}

void CTipDlg::OnNextTip() {
  readFields();
  ReadNextTip(tipText);
  showFields();
}

void CTipDlg::accept() {
  readFields();
  QDialog::accept();
  Profile()->setValue(QStringLiteral("Tip/StartUp"), showAtStartup ? 0 : 1);
}

void CTipDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  const QRect pictureRect =
      pictureRect_.adjusted(0, 0, width() - minimumWidth(), height() - minimumHeight());
  p.fillRect(pictureRect, Qt::white);
  const QPixmap bulb = BulbPixmap();
  p.drawPixmap(pictureRect_.topLeft(), bulb, QRect(0, 0, pictureRect_.width(), bulb.height()));
  p.setFont(headingFont_);
  const QRect heading(pictureRect_.left() + bulb.width(), pictureRect_.top(),
                      pictureRect_.width() - bulb.width(), bulb.height());
  p.drawText(heading, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, kTipHeading);
}

void CTipDlg::ShowAtStartup(PromptSeam& prompt, QWidget* parent) {
  CTipDlg tip(prompt, parent);
  if (tip.showAtStartup) tip.exec();
}

void CTipDlg::ShowFromMenu(PromptSeam& prompt, QWidget* parent) {
  CTipDlg tip(prompt, parent);
  tip.showAtStartup = true;
  tip.exec();
}

}  // namespace corvane::ui
