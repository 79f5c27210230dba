// Tooltip texts of the main window's controls, by control id.
#pragma once

#include <QString>

namespace corvane::ui {

// The tooltip of the control with this id, or an empty text for controls without one (the
// spins, the status line, the hidden buttons, the labels).
QString ToolTipText(int controlId);

}  // namespace corvane::ui
