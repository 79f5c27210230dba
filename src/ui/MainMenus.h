// The menus of the main window: the popup menus of the Save and Options buttons, and the
// window's context menu with the About box. Each entry hands its command to the part that does
// it; the menus themselves do nothing else.
#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace corvane::ui {

class CTrovikDlg;
class DialogUnits;
class WindowGrowth;

class MainMenus : public QObject {
  Q_OBJECT
 public:
  // Creates the Save and Options buttons on `window`, placed in its dialog units.
  MainMenus(CTrovikDlg& window, const DialogUnits& du, WindowGrowth& growth);

  void OnSaveButton();
  void OnOptionsButton();

 private:
  CTrovikDlg& window_;
  QPushButton* save_ = nullptr;
  QPushButton* options_ = nullptr;
};

}  // namespace corvane::ui
