#include "ui/TipsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// The resources live in a static library, so they are registered by hand before first use.
static void RegisterTipsResource() {
  Q_INIT_RESOURCE(app);
}

namespace corvane::ui {

namespace {
QString& CurrentPath() {
  static QString path;
  return path;
}

// The file appears whole or not at all: one cut short by a full disk would otherwise be kept
// for good, since an existing file is never written again.
bool WriteTo(const QString& path, const QByteArray& tips) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(tips) != tips.size()) return false;
  return file.commit();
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

QString EnsureTipsFile(const QString& programFolder) {
  // An empty program folder is an installed prefix, which is not the user's to write: the tips
  // live in the user's data folder then.
  const QString beside =
      programFolder.isEmpty() ? QString() : QDir(programFolder).filePath(kTipsFileName);
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  const QString fallback =
      dataFolder.isEmpty() ? QString() : QDir(dataFolder).filePath(kTipsFileName);
  if (!beside.isEmpty() && QFileInfo(beside).isFile()) return CurrentPath() = beside;
  if (!fallback.isEmpty() && QFileInfo(fallback).isFile()) return CurrentPath() = fallback;

  const QByteArray tips = BuiltInTips();
  if (tips.isEmpty()) return {};
  if (!beside.isEmpty() && WriteTo(beside, tips)) return CurrentPath() = beside;
  if (!fallback.isEmpty() && QDir().mkpath(dataFolder) && WriteTo(fallback, tips)) {
    return CurrentPath() = fallback;
  }
  return {};
}

QString TipsFilePath() {
  if (!CurrentPath().isEmpty()) return CurrentPath();
  return QDir(QCoreApplication::applicationDirPath()).filePath(kTipsFileName);
}

void SetTipsFilePath(const QString& path) {
  CurrentPath() = path;
}

}  // namespace corvane::ui
