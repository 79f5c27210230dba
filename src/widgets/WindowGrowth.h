// Windows are laid out at their design size in dialog units. When a person makes a window
// larger, each control follows it as told: it keeps its place, moves with the right or bottom
// edge, or grows, by a share of the extra width and height. The design size is the smallest the
// window can be, so nothing ever overlaps.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace corvane::ui {

// The shares of the window's extra width and height by which a control moves (x, y) and grows
// (width, height). {1, 0, 0, 0} moves with the right edge; {0, 0, 1, 1} grows with the window.
struct Follow {
  double x = 0, y = 0, width = 0, height = 0;
};

inline constexpr Follow kStay{};
inline constexpr Follow kWithRight{1, 0, 0, 0};
inline constexpr Follow kWithBottom{0, 1, 0, 0};
inline constexpr Follow kWithBottomRight{1, 1, 0, 0};
inline constexpr Follow kWider{0, 0, 1, 0};
inline constexpr Follow kWiderAtBottom{0, 1, 1, 0};
inline constexpr Follow kLarger{0, 0, 1, 1};

class WindowGrowth : public QObject {
 public:
  // Takes the window's present size as its design size and smallest size, and lets it be
  // resized from there.
  explicit WindowGrowth(QWidget* window);

  // `control` (a child of the window, already placed at its design rectangle) follows the window.
  void follow(QWidget* control, Follow how);

  QSize designSize() const { return design_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Follower {
    QPointer<QWidget> control;
    QRect designRect;
    Follow how;
  };
  void apply();

  QWidget* window_;
  QSize design_;
  std::vector<Follower> followers_;
};

}  // namespace corvane::ui
