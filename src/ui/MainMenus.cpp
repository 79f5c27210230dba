#include "ui/MainMenus.h"

#include <QMenu>
#include <QPushButton>

#include "ui/PanelButton.h"
#include "ui/TrovikDlg.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

MainMenus::MainMenus(CTrovikDlg& window, const DialogUnits& du, WindowGrowth& growth)
    : QObject(&window), window_(window) {
  save_ = MakeButton(&window, du, 1022, QStringLiteral("&Save"), 333, 74, 33, 14);
  options_ = MakeButton(&window, du, 1023, QStringLiteral("&Options"), 295, 37, 33, 14);
  connect(save_, &QPushButton::clicked, this, &MainMenus::OnSaveButton);
  connect(options_, &QPushButton::clicked, this, &MainMenus::OnOptionsButton);
  growth.follow(save_, kWithRight);
  growth.follow(options_, kWithRight);

  // The About box has no system menu to live in here; the window's context menu offers it.
  window.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&window, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(&window_);
    menu.addAction(QStringLiteral("&About TestCorvane"), &window_, &CTrovikDlg::OnAbout);
    menu.exec(window_.mapToGlobal(at));
  });
}

void MainMenus::OnSaveButton() {
  QMenu menu(&window_);
  CTrovikDlg* w = &window_;
  menu.addAction(QStringLiteral("Requests"), w, &CTrovikDlg::OnSaveRequests);
  menu.addAction(QStringLiteral("Results"), w, &CTrovikDlg::OnSaveResults);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Both"), w, &CTrovikDlg::OnSaveBoth);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Report..."), w, &CTrovikDlg::OnSaveReport);
  // Below the button, right-aligned with it.
  const QPoint corner = save_->mapToGlobal(QPoint(save_->width(), save_->height()));
  menu.exec(corner - QPoint(menu.sizeHint().width(), 0));
}

void MainMenus::OnOptionsButton() {
  QMenu menu(&window_);
  CTrovikDlg* w = &window_;
  menu.addAction(QStringLiteral("Edit Message"), w, &CTrovikDlg::EditSelectedRequest);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Label Viewer"), w, &CTrovikDlg::OnLabelViewer);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Rampup Settings"), w, &CTrovikDlg::OnRampupSettings);
  menu.addAction(QStringLiteral("Response Budget"), w, &CTrovikDlg::OnResponseBudget);
  menu.addAction(QStringLiteral("Time Limits"), w, &CTrovikDlg::OnTimeLimits);
  menu.addAction(QStringLiteral("I/O Threads"), w, &CTrovikDlg::OnIoThreads);
  menu.addAction(QStringLiteral("Load Profile"), w, &CTrovikDlg::OnLoadProfile);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Export Result"), w, &CTrovikDlg::OnExportResult);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Replace Values"), w, &CTrovikDlg::OnReplaceValues);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Open Result Window"), w, &CTrovikDlg::OnOpenResultWindow);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Ti&p of the Day"), w, &CTrovikDlg::OnTipOfTheDay);
  // Below the button, its right edge at the button's left edge.
  const QPoint corner = options_->mapToGlobal(QPoint(0, options_->height()));
  menu.exec(corner - QPoint(menu.sizeHint().width(), 0));
}

}  // namespace corvane::ui
