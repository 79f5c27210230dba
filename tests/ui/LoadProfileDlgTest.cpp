// The Load Profile dialog on its own: what its fields read back as, what it refuses and how a
// refusal keeps everything typed, which fields apply to which choices, and Browse.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ScriptedPrompt.h"
#include "ui/LoadProfileDlg.h"

using namespace corvane;
using namespace corvane::ui;

namespace {

// The lines of the profile's file text that differ from the default profile's.
QStringList Differences(const LoadProfile& profile) {
  const QStringList base = QString::fromStdString(LoadProfileText(LoadProfile{})).split('\n');
  QStringList differ;
  for (const QString& line : QString::fromStdString(LoadProfileText(profile)).split('\n')) {
    if (!base.contains(line)) differ << line;
  }
  return differ;
}

void Choose(CLoadProfileDlg& dlg, const QString& model) {
  if (model == "closed") {
    dlg.closedButton()->setChecked(true);
  } else {
    dlg.openButton()->setChecked(true);
    (model == "rate" ? dlg.rateButton() : dlg.stagesButton())->setChecked(true);
  }
}

QLineEdit* FieldNamed(const CLoadProfileDlg& dlg, const QString& name) {
  const std::map<QString, QLineEdit*> fields = {
      {"duration", dlg.durationField()}, {"rate", dlg.rateField()},
      {"stages", dlg.stagesField()},     {"think", dlg.thinkField()},
      {"pacing", dlg.pacingField()},     {"data", dlg.dataField()}};
  return fields.at(name);
}

// Every text, choice and check of the dialog.
QStringList State(const CLoadProfileDlg& dlg) {
  QStringList state;
  for (const QLineEdit* edit : dlg.findChildren<QLineEdit*>()) state << edit->text();
  for (const QAbstractButton* b : dlg.findChildren<QAbstractButton*>()) {
    state << QString::number(b->isChecked());
  }
  state << QString::number(dlg.orderBox()->currentIndex());
  return state;
}

}  // namespace

class LoadProfileDlgTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir profileDir_;

 private slots:
  void initTestCase() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profileDir_.path());
  }

  void fieldsReadBackAsTheProfile_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("texts");  // duration, rate, stages, think, pacing, data
    QTest::addColumn<bool>("checks");        // the iterations cap and wrap
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("profile");  // what differs from the default profile
    QTest::newRow("closed, everything set")
        << "closed" << QStringList{" 10m ", "", "", "100-300", "2000", " /srv/rows.csv "} << true
        << 1 << QStringList{"Duration=10m",  "IterationsCap=1",    "ThinkMs=100-300",
                            "PacingMs=2000", "Data=/srv/rows.csv", "DataOrder=per-user",
                            "DataWrap=1"};
    QTest::newRow("one think time") << "closed" << QStringList{"", "", "", "250", "", ""} << false
                                    << 0 << QStringList{"ThinkMs=250-250"};
    // What does not apply is neither read nor refused.
    QTest::newRow("rate ignores think time and pacing")
        << "rate" << QStringList{"90s", "2.5", "bad", "junk", "junk", "rows.csv"} << false << 2
        << QStringList{"Duration=90s", "Rate=2.5", "Data=rows.csv", "DataOrder=random"};
    QTest::newRow("stages ignore the duration and its cap")
        << "stages" << QStringList{"junk", "junk", "30s:0-500, 5m:500", "", "", ""} << true << 0
        << QStringList{"Stages=30s:0-500,5m:500"};
    QTest::newRow("the cap needs a duration")
        << "closed" << QStringList{"", "", "", "", "", ""} << true << 0 << QStringList{};
    QTest::newRow("order and wrap need a data file")
        << "closed" << QStringList{"", "", "", "", "", "  "} << true << 2 << QStringList{};
  }

  void fieldsReadBackAsTheProfile() {
    QFETCH(QString, model);
    QFETCH(QStringList, texts);
    QFETCH(bool, checks);
    QFETCH(int, order);
    QFETCH(QStringList, profile);
    test::ScriptedPrompt prompt;
    CLoadProfileDlg dlg(prompt);
    Choose(dlg, model);
    const char* names[] = {"duration", "rate", "stages", "think", "pacing", "data"};
    for (int i = 0; i < 6; ++i) FieldNamed(dlg, names[i])->setText(texts[i]);
    dlg.iterationsCapBox()->setChecked(checks);
    dlg.wrapBox()->setChecked(checks);
    dlg.orderBox()->setCurrentIndex(order);
    dlg.accept();
    QCOMPARE(prompt.messages(), QStringList());
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(Differences(dlg.profile), profile);
  }

  // A profile shown in the dialog reads back as itself.
  void aShownProfileReadsBackUnchanged() {
    LoadProfile closed;
    closed.durationMs = 1500;
    closed.iterationsCap = true;
    closed.thinkMinMs = closed.thinkMaxMs = 40;
    closed.pacingMs = 900;
    closed.dataFile = "/srv/rows.csv";
    closed.dataOrder = DataOrder::Random;
    LoadProfile steady;
    steady.durationMs = 3'600'000;
    steady.rate = 0.00025;
    LoadProfile staged;
    staged.stages = {{30'000, 0, 12.5}, {60'000, 12.5, 12.5}};
    staged.dataFile = "rows.csv";
    staged.dataWrap = true;
    for (const LoadProfile& p : {closed, steady, staged, LoadProfile{}}) {
      test::ScriptedPrompt prompt;
      CLoadProfileDlg dlg(prompt);
      dlg.profile = p;
      dlg.showFields();
      QVERIFY(dlg.readFields());
      QCOMPARE(Differences(dlg.profile), Differences(p));
      QVERIFY(dlg.profile == p);
    }
  }

  void refusalsNameTheFieldAndKeepEverything_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("field");  // given the bad text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("message");  // how the message begins
    QTest::newRow("duration, no unit it knows") << "closed"
                                                << "duration"
                                                << "10 minutes"
                                                << "duration"
                                                << "Duration: write a time";
    QTest::newRow("duration over a month") << "rate"
                                           << "duration"
                                           << "745h"
                                           << "duration"
                                           << "Duration: write a time";
    QTest::newRow("rate of 0") << "rate"
                               << "rate"
                               << "0"
                               << "rate"
                               << "Rate: write the requests";
    QTest::newRow("rate with an exponent") << "rate"
                                           << "rate"
                                           << "1e3"
                                           << "rate"
                                           << "Rate: write the requests";
    QTest::newRow("rate blank") << "rate"
                                << "rate"
                                << ""
                                << "rate"
                                << "Rate: write the requests";
    QTest::newRow("rate without a duration") << "rate"
                                             << "duration"
                                             << ""
                                             << "duration"
                                             << "Duration: an arrival rate needs a duration";
    QTest::newRow("stage without a rate") << "stages"
                                          << "stages"
                                          << "30s:0-500,5m"
                                          << "stages"
                                          << "Stages: stage 2 (\"5m\")";
    QTest::newRow("stages blank") << "stages"
                                  << "stages"
                                  << ""
                                  << "stages"
                                  << "Stages: no stages";
    QTest::newRow("stages all at 0") << "stages"
                                     << "stages"
                                     << "1m:0"
                                     << "stages"
                                     << "Stages: every stage has a rate of 0";
    QTest::newRow("think time the wrong way round") << "closed"
                                                    << "think"
                                                    << "300-100"
                                                    << "think"
                                                    << "Think time: write A-B";
    QTest::newRow("think time over an hour") << "closed"
                                             << "think"
                                             << "0-3600001"
                                             << "think"
                                             << "Think time: write A-B";
    QTest::newRow("pacing as a range") << "closed"
                                       << "pacing"
                                       << "100-200"
                                       << "pacing"
                                       << "Pacing: write a number";
    QTest::newRow("pacing negative") << "closed"
                                     << "pacing"
                                     << "-5"
                                     << "pacing"
                                     << "Pacing: write";
  }

  void refusalsNameTheFieldAndKeepEverything() {
    QFETCH(QString, model);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, focused);
    QFETCH(QString, message);
    test::ScriptedPrompt prompt;
    CLoadProfileDlg dlg(prompt);
    LoadProfile before;
    before.pacingMs = 7;
    dlg.profile = before;
    dlg.showFields();
    dlg.show();
    Choose(dlg, model);
    // Good values everywhere but the one field.
    dlg.durationField()->setText("10m");
    dlg.rateField()->setText("5");
    dlg.stagesField()->setText("1m:5");
    dlg.thinkField()->setText("100-300");
    dlg.pacingField()->setText("1000");
    dlg.dataField()->setText("/srv/rows.csv");
    dlg.orderBox()->setCurrentIndex(2);
    dlg.wrapBox()->setChecked(true);
    FieldNamed(dlg, field)->setText(text);
    const QStringList typed = State(dlg);

    dlg.accept();
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(prompt.shown.size(), std::size_t(1));
    QCOMPARE(prompt.shown[0].kind, QString("warning"));
    QVERIFY2(prompt.shown[0].text.startsWith(message), qPrintable(prompt.shown[0].text));
    QCOMPARE(dlg.focusWidget(), FieldNamed(dlg, focused));
    QCOMPARE(State(dlg), typed);
    QVERIFY(dlg.profile == before);
  }

  void onlyTheFieldsThatApplyAreEnabled() {
    test::ScriptedPrompt prompt;
    CLoadProfileDlg dlg(prompt);
    const auto enabled = [&dlg] {
      QString on;
      for (QWidget* w : std::initializer_list<QWidget*>{
               dlg.durationField(), dlg.iterationsCapBox(), dlg.thinkField(), dlg.pacingField(),
               dlg.rateButton(), dlg.rateField(), dlg.stagesField(), dlg.orderBox(),
               dlg.wrapBox()}) {
        on += w->isEnabled() ? 'x' : '-';
      }
      return on;
    };
    // Duration, cap, think, pacing, the rate button and field, stages, order, wrap.
    QVERIFY(dlg.closedButton()->isChecked());
    QCOMPARE(enabled(), QString("x-xx-----"));
    dlg.durationField()->setText("5m");
    dlg.dataField()->setText("rows.csv");
    QCOMPARE(enabled(), QString("xxxx---xx"));
    Choose(dlg, "rate");
    QCOMPARE(enabled(), QString("xx--xx-xx"));
    Choose(dlg, "stages");
    QCOMPARE(enabled(), QString("----x-xxx"));
    dlg.durationField()->clear();
    dlg.dataField()->setText(" ");
    Choose(dlg, "rate");
    QCOMPARE(enabled(), QString("x---xx---"));
    // A label is disabled with the field it names.
    for (const QLabel* label : dlg.findChildren<QLabel*>()) {
      if (label->buddy() == dlg.thinkField()) QVERIFY(!label->isEnabled());
      if (label->buddy() == dlg.rateField()) QVERIFY(label->isEnabled());
    }
  }

  void browseChoosesTheDataFile() {
    test::ScriptedPrompt prompt;
    CLoadProfileDlg dlg(prompt);
    dlg.dataField()->setText("/srv/old.csv");
    prompt.fileNames = {"/srv/carriers.csv"};
    dlg.browseButton()->click();
    QCOMPARE(prompt.shown.back().kind, QString("open"));
    QCOMPARE(prompt.shown.back().caption, QString("/srv/old.csv"));  // where the dialog starts
    QVERIFY2(prompt.lastFilter.startsWith("CSV Files(*.csv)"), qPrintable(prompt.lastFilter));
    QCOMPARE(dlg.dataField()->text(), QString("/srv/carriers.csv"));
    QVERIFY(dlg.orderBox()->isEnabled());
    // Cancelled: the field keeps its file.
    dlg.browseButton()->click();
    QCOMPARE(dlg.dataField()->text(), QString("/srv/carriers.csv"));
  }
};

QTEST_MAIN(LoadProfileDlgTest)
#include "LoadProfileDlgTest.moc"
