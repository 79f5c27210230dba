// Remembered window geometry: a window reopens at the size and place it was hidden at, never
// smaller than its design size and never where no screen would show it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <memory>

#include "TestRegistry.h"
#include "WindowChecks.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

using corvane::test::ShowAtSize;
using namespace corvane::ui;

namespace {

// A window of design size 300 × 200 that remembers its geometry as "Windows/Sample".
std::unique_ptr<QWidget> SampleWindow() {
  auto window = std::make_unique<QWidget>();
  window->resize(300, 200);
  new WindowGrowth(window.get());
  RememberGeometry(window.get(), QStringLiteral("Sample"));
  return window;
}

class WindowGeometryTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() {
    QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                      QCoreApplication::applicationName());
    profile.remove(QStringLiteral("Windows"));
  }

  // Hidden at a size and place, the next window of the name opens there.
  void reopensWhereItWasLeft() {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint place = screen.topLeft() + QPoint(40, 30);
    {
      auto window = SampleWindow();
      QVERIFY(ShowAtSize(*window, QSize(420, 260)));
      window->move(place);
      QCoreApplication::processEvents();
      window->close();
    }
    QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                      QCoreApplication::applicationName());
    QCOMPARE(profile.value(QStringLiteral("Windows/Sample")).toRect(),
             QRect(place, QSize(420, 260)));
    auto window = SampleWindow();
    QCOMPARE(window->size(), QSize(300, 200));  // nothing restored before it shows
    window->show();
    QCOMPARE(window->size(), QSize(420, 260));
    QCOMPARE(window->pos(), place);
  }

  // A stored size below the design size, or a place no screen shows, is not taken back as it is.
  void storedGeometryIsChecked_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("placed");
    QTest::newRow("smaller") << QRect(20, 20, 100, 50) << QSize(300, 200) << true;
    QTest::newRow("narrower") << QRect(20, 20, 100, 400) << QSize(300, 400) << true;
    QTest::newRow("off the screens") << QRect(-5000, 4000, 350, 250) << QSize(350, 250) << false;
  }
  void storedGeometryIsChecked() {
    QFETCH(QRect, stored);
    QFETCH(QSize, size);
    QFETCH(bool, placed);
    const QPoint origin = QGuiApplication::primaryScreen()->availableGeometry().topLeft();
    stored.translate(placed ? origin : QPoint());
    {
      QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                        QCoreApplication::applicationName());
      profile.setValue(QStringLiteral("Windows/Sample"), stored);
    }
    auto window = SampleWindow();
    window->show();
    QCOMPARE(window->size(), size);
    QCOMPARE(window->pos() == stored.topLeft(), placed);
    QVERIFY(
        QGuiApplication::primaryScreen()->availableGeometry().intersects(window->frameGeometry()));
  }

  // Against two screens side by side, 1600 × 1000 and, to its right, 1280 × 1024.
  void restoreGeometry_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");  // (-1, -1): none
    const QPoint none(-1, -1);
    QTest::newRow("on the first") << QRect(100, 100, 800, 600) << QSize(400, 300) << QSize(800, 600)
                                  << QPoint(100, 100);
    QTest::newRow("on the second")
        << QRect(1700, 50, 800, 600) << QSize(400, 300) << QSize(800, 600) << QPoint(1700, 50);
    QTest::newRow("below the design size")
        << QRect(100, 100, 200, 100) << QSize(400, 300) << QSize(400, 300) << QPoint(100, 100);
    QTest::newRow("larger than its screen")
        << QRect(0, 0, 3000, 2000) << QSize(400, 300) << QSize(1600, 1000) << QPoint(0, 0);
    QTest::newRow("design larger than the screen")
        << QRect(1700, 0, 1500, 1200) << QSize(1400, 1100) << QSize(1400, 1100) << QPoint(1700, 0);
    QTest::newRow("title bar above the screens")
        << QRect(100, -40, 800, 600) << QSize(400, 300) << QSize(800, 600) << none;
    QTest::newRow("only a sliver on the right")
        << QRect(2850, 100, 800, 600) << QSize(400, 300) << QSize(800, 600) << none;
    QTest::newRow("left of every screen")
        << QRect(-900, 100, 800, 600) << QSize(400, 300) << QSize(800, 600) << none;
    QTest::newRow("below the first, beside the second")
        << QRect(200, 1010, 800, 600) << QSize(400, 300) << QSize(800, 600) << none;
    QTest::newRow("mostly off, grip on screen")
        << QRect(1500, 900, 800, 600) << QSize(400, 300) << QSize(800, 600) << QPoint(1500, 900);
  }
  void restoreGeometry() {
    QFETCH(QRect, saved);
    QFETCH(QSize, minimum);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    const QList<QRect> screens{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1024)};
    const RestoredGeometry restored = RestoreGeometry(saved, minimum, screens);
    QCOMPARE(restored.size, size);
    QCOMPARE(restored.position.value_or(QPoint(-1, -1)), position);
  }
};

}  // namespace

CORVANE_WIDGET_TEST(WindowGeometryTest);

#include "WindowGeometryTest.moc"
