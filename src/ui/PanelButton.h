// The push buttons of the main window's parts.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace corvane::ui {

class DialogUnits;

// A push button that is never the default button, with its control id, placed in dialog units.
QPushButton* MakeButton(QWidget* parent, const DialogUnits& du, int id, const QString& caption,
                        int x, int y, int w, int h);

}  // namespace corvane::ui
