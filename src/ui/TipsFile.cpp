#include "ui/TipsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

// The resources live in a static library, so they are registered by hand before first use.
static void RegisterTipsResource() { Q_INIT_RESOURCE(app); }

namespace corvane::ui {

namespace {
QString& CurrentPath() {
  static QString path;
  return path;
}

bool WriteTo(const QString& path, const QByteArray& tips) {
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  QFile::remove(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(tips) == tips.size();
  file.close();
  return written && file.error() == QFile::NoError;
}
}  // namespace

QByteArray BuiltInTips() {
  static const bool registered = (RegisterTipsResource(), true);
  (void)registered;
  QFile resource(QStringLiteral(":/TOOLTIPS/139"));
  if (!resource.open(QIODevice::ReadOnly)) return {};
  QByteArray tips = resource.readAll();
  if (const qsizetype zero = tips.indexOf('\0'); zero >= 0) tips.truncate(zero);
  return tips;
}

QString WriteTipsFile(const QString& programFolder) {
  const QByteArray tips = BuiltInTips();
  if (tips.isEmpty()) return {};
  if (!programFolder.isEmpty()) {
    const QString beside = QDir(programFolder).filePath(kTipsFileName);
    if (WriteTo(beside, tips)) return CurrentPath() = beside;
  }
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (!dataFolder.isEmpty() && QDir().mkpath(dataFolder)) {
    const QString fallback = QDir(dataFolder).filePath(kTipsFileName);
    if (WriteTo(fallback, tips)) return CurrentPath() = fallback;
  }
  return {};
}

QString TipsFilePath() {
  if (!CurrentPath().isEmpty()) return CurrentPath();
  return QDir(QCoreApplication::applicationDirPath()).filePath(kTipsFileName);
}

void SetTipsFilePath(const QString& path) { CurrentPath() = path; }

}  // namespace corvane::ui
