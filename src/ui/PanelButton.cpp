#include "ui/PanelButton.h"

#include <QPushButton>

#include "widgets/DialogUnits.h"

namespace corvane::ui {

QPushButton* MakeButton(QWidget* parent, const DialogUnits& du, int id, const QString& caption,
                        int x, int y, int w, int h) {
  auto* b = new QPushButton(caption, parent);
  b->setAutoDefault(false);
  b->setDefault(false);
  SetControlId(b, id);
  Place(b, du, x, y, w, h);
  return b;
}

}  // namespace corvane::ui
