// "About TestCorvane": the icon, the program's name and version, and OK (or Escape) to close it.
#pragma once

#include <QDialog>

namespace corvane::ui {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace corvane::ui
