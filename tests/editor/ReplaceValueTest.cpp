#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "ScriptedPrompt.h"
#include "TestRegistry.h"
#include "editor/ReplaceValueDlg.h"
#include "editor/ValueReplacement.h"
#include "widgets/DialogUnits.h"

using corvane::QueuedMessage;
using corvane::ui::FindControlAs;

namespace {

QComboBox* KeyBox(QWidget* dialog) {
  return FindControlAs<QComboBox>(dialog, CReplaceValueDlg::IDC_KEY);
}
QPlainTextEdit* ValueBox(QWidget* dialog) {
  return FindControlAs<QPlainTextEdit>(dialog, CReplaceValueDlg::IDC_VALUE);
}

// Answers the Replace Value window once it is up: types the key and the value and presses OK,
// or presses Cancel when `key` is absent.
void AnswerReplaceValue(std::optional<QString> key, QString value, QStringList* listed = nullptr) {
  QTimer::singleShot(0, [key, value, listed] {
    auto* dialog = qobject_cast<CReplaceValueDlg*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    if (listed) {
      for (int i = 0; i < KeyBox(dialog)->count(); ++i) *listed << KeyBox(dialog)->itemText(i);
    }
    if (!key) {
      QTest::mouseClick(FindControlAs<QPushButton>(dialog, CReplaceValueDlg::IDC_CANCEL),
                        Qt::LeftButton);
      return;
    }
    QTest::keyClicks(KeyBox(dialog)->lineEdit(), *key);
    ValueBox(dialog)->setPlainText(value);
    QTest::mouseClick(FindControlAs<QPushButton>(dialog, CReplaceValueDlg::IDC_OK), Qt::LeftButton);
  });
}

QStringList Texts(const std::vector<QueuedMessage>& queue) {
  QStringList texts;
  for (const QueuedMessage& message : queue) texts << message.text;
  return texts;
}

}  // namespace

class ReplaceValueTest : public QObject {
  Q_OBJECT

  // The seam every window of a test is given, made afresh for each test.
  std::unique_ptr<corvane::test::ScriptedPrompt> prompt_;

 private slots:
  void init() { prompt_ = std::make_unique<corvane::test::ScriptedPrompt>(); }
  void valueBoxFollowsTheKeyBox();
  void enterInTheValueBoxAccepts();
  void replacesInCheckedMessagesOnly();
  void cancelChangesNothing();
  void emptyKeyIsRefused();
  void emptyQueueListsNoKeys();
};

void ReplaceValueTest::valueBoxFollowsTheKeyBox() {
  CReplaceValueDlg dialog(*prompt_);
  dialog.SetSourceMessage("RATE|WEIGHT|1|ZIP|90210|WEIGHT|2|carrier|ACME|");
  dialog.show();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  QComboBox* keys = KeyBox(&dialog);
  QPlainTextEdit* value = ValueBox(&dialog);
  QCOMPARE(keys->currentText(), QString());
  QCOMPARE(value->toPlainText(), QString());
  QStringList listed;
  for (int i = 0; i < keys->count(); ++i) listed << keys->itemText(i);
  QCOMPARE(listed, (QStringList{"carrier", "WEIGHT", "WEIGHT", "ZIP"}));

  // Choosing an entry shows the value of the key's last occurrence.
  keys->setFocus();
  QTest::keyClick(keys, Qt::Key_Down);
  QCOMPARE(keys->currentText(), QStringLiteral("carrier"));
  QCOMPARE(value->toPlainText(), QStringLiteral("ACME"));
  QTest::keyClick(keys, Qt::Key_Down);
  QCOMPARE(value->toPlainText(), QStringLiteral("2"));

  // Typing looks up on every change; a key the message lacks empties the value box.
  keys->lineEdit()->clear();
  QTest::keyClicks(keys->lineEdit(), "ZI");
  QCOMPARE(value->toPlainText(), QString());
  QTest::keyClicks(keys->lineEdit(), "P");
  QCOMPARE(value->toPlainText(), QStringLiteral("90210"));
  QTest::keyClicks(keys->lineEdit(), "X");
  QCOMPARE(value->toPlainText(), QString());
}

void ReplaceValueTest::enterInTheValueBoxAccepts() {
  CReplaceValueDlg dialog(*prompt_);
  dialog.SetSourceMessage("RATE|WEIGHT|1|");
  dialog.show();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  QTest::keyClicks(KeyBox(&dialog)->lineEdit(), "WEIGHT");
  ValueBox(&dialog)->setFocus();
  ValueBox(&dialog)->selectAll();
  QTest::keyClicks(ValueBox(&dialog), "7.5");
  QTest::keyClick(ValueBox(&dialog), Qt::Key_Return);
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(dialog.Key(), QStringLiteral("WEIGHT"));
  QCOMPARE(dialog.Value(), QStringLiteral("7.5"));
}

void ReplaceValueTest::replacesInCheckedMessagesOnly() {
  // The first message supplies the keys although it is not checked.
  std::vector<QueuedMessage> queue = {{"RATE|WEIGHT|0|ZONE|4|", false},
                                      {"RATE|WEIGHT|1|", true},
                                      {"SHIP|A|B|WEIGHT|2|", true},
                                      {"VOID|X|Y|", true},
                                      {"RATE|PKGWEIGHT|3|WEIGHT|1|", true},
                                      {"RATE|WEIGHT|1|WEIGHT|2|", true},
                                      {"RATE|WEIGHT|1", true}};
  QStringList listed;
  AnswerReplaceValue(QStringLiteral("WEIGHT"), "5", &listed);
  QVERIFY(corvane::RunValueReplacement(*prompt_, nullptr, queue));
  QCOMPARE(listed, (QStringList{"WEIGHT", "ZONE"}));
  QCOMPARE(
      Texts(queue),
      (QStringList{"RATE|WEIGHT|0|ZONE|4|", "RATE|WEIGHT|5|", "SHIP|A|B|WEIGHT|5|", "VOID|X|Y|",
                   "RATE|PKGWEIGHT|5|WEIGHT|1|", "RATE|WEIGHT|5|WEIGHT|2|", "RATE|WEIGHT|1"}));
  QCOMPARE(queue[0].checked, false);
  QCOMPARE(queue[1].checked, true);

  // An empty value empties the element.
  AnswerReplaceValue(QStringLiteral("WEIGHT"), "");
  QVERIFY(corvane::RunValueReplacement(*prompt_, nullptr, queue));
  QCOMPARE(queue[1].text, QStringLiteral("RATE|WEIGHT||"));
}

void ReplaceValueTest::cancelChangesNothing() {
  std::vector<QueuedMessage> queue = {{"RATE|WEIGHT|1|", true}};
  AnswerReplaceValue(std::nullopt, {});
  QVERIFY(!corvane::RunValueReplacement(*prompt_, nullptr, queue));
  QCOMPARE(queue[0].text, QStringLiteral("RATE|WEIGHT|1|"));
}

void ReplaceValueTest::emptyKeyIsRefused() {
  // "|" alone matches the first separator: an empty key must never reach the messages.
  const QStringList before = {"RATE|5|ACME|SERVICE|GROUND|", "SHIP|A|B|"};
  std::vector<QueuedMessage> queue = {{before[0], true}, {before[1], true}};
  QVERIFY(!corvane::ReplaceValueInQueue(queue, QString(), "9"));
  QCOMPARE(Texts(queue), before);

  // In the window, OK and Enter without a key say so and leave the window open.
  corvane::test::ScriptedPrompt& prompt = *prompt_;
  bool stayedOpen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CReplaceValueDlg*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    ValueBox(dialog)->setPlainText("9");
    QTest::mouseClick(FindControlAs<QPushButton>(dialog, CReplaceValueDlg::IDC_OK), Qt::LeftButton);
    ValueBox(dialog)->setFocus();
    QTest::keyClick(ValueBox(dialog), Qt::Key_Return);
    stayedOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
    QTest::mouseClick(FindControlAs<QPushButton>(dialog, CReplaceValueDlg::IDC_CANCEL),
                      Qt::LeftButton);
  });
  QVERIFY(!corvane::RunValueReplacement(*prompt_, nullptr, queue));
  QVERIFY(stayedOpen);
  QCOMPARE(prompt.messages(), (QStringList{corvane::kEmptyKeyText, corvane::kEmptyKeyText}));
  QCOMPARE(prompt.shown.front().kind, QStringLiteral("warning"));
  QCOMPARE(Texts(queue), before);
}

void ReplaceValueTest::emptyQueueListsNoKeys() {
  std::vector<QueuedMessage> queue;
  QStringList listed;
  AnswerReplaceValue(QStringLiteral("WEIGHT"), "5", &listed);
  QVERIFY(corvane::RunValueReplacement(*prompt_, nullptr, queue));
  QVERIFY(listed.isEmpty());
  QVERIFY(queue.empty());
}

CORVANE_WIDGET_TEST(ReplaceValueTest);

#include "ReplaceValueTest.moc"
