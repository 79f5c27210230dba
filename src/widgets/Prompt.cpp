#include "widgets/Prompt.h"

#include <QFileDialog>
#include <QMessageBox>

namespace corvane::ui {

namespace {

class QtPromptSeam : public PromptSeam {
 public:
  void information(QWidget* parent, const QString& text, const QString& caption) override {
    QMessageBox::information(parent, caption, text);
  }
  void warning(QWidget* parent, const QString& text, const QString& caption) override {
    QMessageBox::warning(parent, caption, text);
  }
  bool question(QWidget* parent, const QString& text, const QString& caption) override {
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
  }
  QString openFileName(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, path, filter, nullptr,
                                        QFileDialog::ReadOnly);
  }
  QString saveFileName(QWidget* parent, const QString& caption, const QString& path,
                       const QString& filter, const QString& defaultSuffix) override {
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }
};

QtPromptSeam qtSeam;
PromptSeam* installed = nullptr;

}  // namespace

PromptSeam& Prompt() { return installed ? *installed : qtSeam; }

void InstallPromptSeam(PromptSeam* seam) { installed = seam; }

}  // namespace corvane::ui
