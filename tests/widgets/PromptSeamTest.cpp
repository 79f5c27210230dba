// Qt's prompt seam asks for a number in an input dialog: the value it offers, its bounds and its
// step are the caller's, OK gives the number chosen and Cancel gives none.
#include <QApplication>
#include <QInputDialog>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "TestRegistry.h"
#include "widgets/Prompt.h"

using corvane::ui::QtPromptSeam;

namespace {

// Runs `answer` on the input dialog once it is the active modal widget.
void AnswerNextInput(std::function<void(QInputDialog*)> answer) {
  QTimer::singleShot(0, [answer] {
    auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!input) {
      AnswerNextInput(answer);
      return;
    }
    answer(input);
  });
}

class PromptSeamTest : public QObject {
  Q_OBJECT
 private slots:
  void askNumberOffersTheValueWithinItsBounds() {
    QtPromptSeam seam;
    QString caption, text;
    int offered = -1, min = -1, max = -1, step = -1;
    AnswerNextInput([&](QInputDialog* input) {
      caption = input->windowTitle();
      text = input->labelText();
      offered = input->intValue();
      min = input->intMinimum();
      max = input->intMaximum();
      step = input->intStep();
      // A number past the maximum is held at it.
      input->findChild<QSpinBox*>()->setValue(9000);
      input->accept();
    });
    const std::optional<int> number = seam.askNumber(nullptr, QStringLiteral("Title"),
                                                     QStringLiteral("How many?"), 256, 0, 4096, 64);
    QCOMPARE(caption, QStringLiteral("Title"));
    QCOMPARE(text, QStringLiteral("How many?"));
    QCOMPARE(offered, 256);
    QCOMPARE(min, 0);
    QCOMPARE(max, 4096);
    QCOMPARE(step, 64);
    QCOMPARE(number, std::optional<int>(4096));
  }

  void askNumberGivesTheChosenNumberOrNoneWhenCancelled_data() {
    QTest::addColumn<bool>("accept");
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("OK") << true << std::optional<int>(512);
    QTest::newRow("Cancel") << false << std::optional<int>();
  }
  void askNumberGivesTheChosenNumberOrNoneWhenCancelled() {
    QFETCH(bool, accept);
    QFETCH(std::optional<int>, expected);
    QtPromptSeam seam;
    AnswerNextInput([accept](QInputDialog* input) {
      input->setIntValue(512);
      accept ? input->accept() : input->reject();
    });
    QCOMPARE(seam.askNumber(nullptr, QString(), QString(), 256, 0, 1024, 64), expected);
  }
};

}  // namespace

CORVANE_WIDGET_TEST(PromptSeamTest);

#include "PromptSeamTest.moc"
