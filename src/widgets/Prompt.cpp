#include "widgets/Prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace corvane::ui {

void QtPromptSeam::information(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::information(parent, caption, text);
}

void QtPromptSeam::warning(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::warning(parent, caption, text);
}

bool QtPromptSeam::question(QWidget* parent, const QString& text, const QString& caption) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtPromptSeam::openFileName(QWidget* parent, const QString& caption, const QString& path,
                                   const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, path, filter, nullptr,
                                      QFileDialog::ReadOnly);
}

QString QtPromptSeam::saveFileName(QWidget* parent, const QString& caption, const QString& path,
                                   const QString& filter, const QString& defaultSuffix) {
  QFileDialog dialog(parent, caption, path, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(defaultSuffix);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

std::optional<int> QtPromptSeam::askNumber(QWidget* parent, const QString& caption,
                                           const QString& text, int value, int min, int max,
                                           int step) {
  bool ok = false;
  const int number = QInputDialog::getInt(parent, caption, text, value, min, max, step, &ok);
  if (!ok) return std::nullopt;
  return number;
}

}  // namespace corvane::ui
