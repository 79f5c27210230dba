#include "ui/AboutDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "ui/StatusIcons.h"
#include "widgets/DialogUnits.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About TestCorvane"));
  setFont(DialogFont(11));
  const DialogUnits du(font());
  resize(du.size(220, 54));
  auto* growth = new WindowGrowth(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  Place(icon, du, 7, 7, 21, 20);
  auto* name =
      new QLabel(QStringLiteral("Corvane Test Application Version " CORVANE_VERSION), this);
  Place(name, du, 36, 7, 180, 10);
  growth->follow(name, kWider);
  auto* line = new QLabel(QStringLiteral("Load and stress testing for Corvane servers."), this);
  Place(line, du, 36, 19, 180, 10);
  growth->follow(line, kWider);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  Place(buttons, du, 36, 34, 177, 14);
  growth->follow(buttons, kWiderAtBottom);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  RememberGeometry(this, QStringLiteral("About"));
}

}  // namespace corvane::ui
