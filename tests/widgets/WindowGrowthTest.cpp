// Windows that grow: controls keep their place, move with an edge or grow by shares of the extra
// size, and the design size is the smallest the window can be.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "TestRegistry.h"
#include "WindowChecks.h"
#include "widgets/WindowGrowth.h"

using corvane::test::LayoutFaults;
using corvane::test::ShowAtSize;
using namespace corvane::ui;

namespace {

// A 300 × 200 window: a caption that stays, a button at the top right, two lists one above the
// other sharing the extra height 1 : 3, a field along the bottom that widens, and a button at
// the bottom right.
struct Window {
  QWidget window;
  QLabel* caption = new QLabel(QStringLiteral("Caption"), &window);
  QPushButton* top = new QPushButton(QStringLiteral("Top"), &window);
  QListWidget* upper = new QListWidget(&window);
  QListWidget* lower = new QListWidget(&window);
  QLabel* field = new QLabel(QStringLiteral("Field"), &window);
  QPushButton* close = new QPushButton(QStringLiteral("Close"), &window);
  WindowGrowth* growth = nullptr;

  Window() {
    window.resize(300, 200);
    caption->setGeometry(10, 10, 60, 20);
    top->setGeometry(230, 10, 60, 20);
    upper->setGeometry(10, 40, 280, 40);
    lower->setGeometry(10, 80, 280, 80);
    field->setGeometry(10, 170, 200, 20);
    close->setGeometry(230, 170, 60, 20);
    growth = new WindowGrowth(&window);
    growth->follow(caption, kStay);
    growth->follow(top, kWithRight);
    growth->follow(upper, {0, 0, 1, 0.25});
    growth->follow(lower, {0, 0.25, 1, 0.75});
    growth->follow(field, kWiderAtBottom);
    growth->follow(close, kWithBottomRight);
  }
};

class WindowGrowthTest : public QObject {
  Q_OBJECT
 private slots:
  void controlsFollowTheirShares_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("upper");
    QTest::addColumn<QRect>("lower");
    QTest::newRow("design") << QSize(300, 200) << QRect(10, 40, 280, 40) << QRect(10, 80, 280, 80);
    QTest::newRow("wider") << QSize(500, 200) << QRect(10, 40, 480, 40) << QRect(10, 80, 480, 80);
    QTest::newRow("taller") << QSize(300, 600) << QRect(10, 40, 280, 140)
                            << QRect(10, 180, 280, 380);
    // 0.25 and 0.75 of 2 pixels both round up; the lists still meet and end where they should.
    QTest::newRow("two pixels taller")
        << QSize(300, 202) << QRect(10, 40, 280, 41) << QRect(10, 81, 280, 81);
    QTest::newRow("larger") << QSize(1000, 700) << QRect(10, 40, 980, 165)
                            << QRect(10, 205, 980, 455);
    QTest::newRow("smaller than design")
        << QSize(100, 50) << QRect(10, 40, 280, 40) << QRect(10, 80, 280, 80);
  }
  void controlsFollowTheirShares() {
    QFETCH(QSize, size);
    QFETCH(QRect, upper);
    QFETCH(QRect, lower);
    Window w;
    QVERIFY(ShowAtSize(w.window, size));
    const QSize shown = size.expandedTo(QSize(300, 200));
    QCOMPARE(w.window.size(), shown);
    const int dx = shown.width() - 300;
    const int dy = shown.height() - 200;
    QCOMPARE(w.caption->geometry(), QRect(10, 10, 60, 20));
    QCOMPARE(w.top->geometry(), QRect(230 + dx, 10, 60, 20));
    QCOMPARE(w.upper->geometry(), upper);
    QCOMPARE(w.lower->geometry(), lower);
    QCOMPARE(w.field->geometry(), QRect(10, 170 + dy, 200 + dx, 20));
    QCOMPARE(w.close->geometry(), QRect(230 + dx, 170 + dy, 60, 20));
    QCOMPARE(w.lower->geometry().bottom(), w.window.height() - 41);
    QCOMPARE(LayoutFaults(w.window), QStringList());
  }

  // The design size is the window's smallest; growing back down returns every control to its
  // design place.
  void designSizeIsTheMinimum() {
    Window w;
    QCOMPARE(w.growth->designSize(), QSize(300, 200));
    QCOMPARE(w.window.minimumSize(), QSize(300, 200));
    QCOMPARE(w.window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(ShowAtSize(w.window, QSize(640, 480)));
    QVERIFY(ShowAtSize(w.window, QSize(300, 200)));
    QCOMPARE(w.upper->geometry(), QRect(10, 40, 280, 40));
    QCOMPARE(w.close->geometry(), QRect(230, 170, 60, 20));
  }
};

}  // namespace

CORVANE_WIDGET_TEST(WindowGrowthTest);

#include "WindowGrowthTest.moc"
