// "About TestCorvane": the icon, the program's name and version. No buttons; Escape closes it.
#pragma once

#include <QDialog>

namespace corvane::ui {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace corvane::ui
