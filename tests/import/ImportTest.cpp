// Element import: the rules that build the element list, and the import window reading di_map
// over ODBC from SQLite and from a real PostgreSQL server.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

#include "MappingDatabases.h"
#include "ScriptedPrompt.h"
#include "editor/ElementImport.h"
#include "editor/ImportElemDlg.h"
#include "editor/MsgViewDlg.h"
#include "widgets/DialogUnits.h"

using corvane::DiMapRow;
using corvane::ElementLevel;
using corvane::ElementRow;
using corvane::test::Backend;
using corvane::test::MappingDatabases;
using corvane::test::ScriptedPrompt;
using corvane::ui::FindControlAs;

namespace {

DiMapRow MapRow(const char* nameDi, const char* nameRe, int length = 4) {
  DiMapRow row;
  row.name_di = nameDi;
  row.name_re = nameRe;
  row.elem_length = length;
  row.required_flag = "Y";
  return row;
}

QStringList Keys(const std::vector<ElementRow>& rows) {
  QStringList keys;
  for (const ElementRow& row : rows) keys << QString::fromStdString(row.key);
  return keys;
}

// Every field of every row, "KEY=VALUE req len name_re", so one comparison shows any difference.
QStringList Described(const std::vector<ElementRow>& rows) {
  QStringList described;
  for (const ElementRow& row : rows) {
    described << QStringLiteral("%1=%2 %3 %4 %5")
                     .arg(QString::fromStdString(row.key), QString::fromStdString(row.value),
                          QString::fromStdString(row.required_flag),
                          QString::fromStdString(row.elem_length),
                          QString::fromStdString(row.name_re));
  }
  return described;
}

QStringList ListEntries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

struct ImportFields {
  QString dsn;
  QString password;
  QString carrier;
  QString request;
  QString packages = QStringLiteral("0");
  QString items = QStringLiteral("0");
};

void Fill(CImportElemDlg& dialog, const ImportFields& fields) {
  FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_DSN)->setEditText(fields.dsn);
  FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_PASSWORD)->setText(fields.password);
  FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_CARRIER)->setEditText(fields.carrier);
  FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_REQUEST)->setEditText(fields.request);
  FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_PKG_COUNT)->setText(fields.packages);
  FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_ITM_COUNT)->setText(fields.items);
}

void Click(CImportElemDlg& dialog, int id) {
  FindControlAs<QPushButton>(&dialog, id)->click();
}

// The full import of ACME RATE with two packages and three items from the tests' rows.
const QStringList kAcmeRateFull = {
    "CARRIER=ACME Y 4 carrier",
    "SERVICE= Y 4 service",
    "SHIPPER_ZIP= Y 10 shipper_postal_code",
    "PKGCNT=2 Y 4 package_count",
    "ITMCNT=3 N 4 item_count",
    "pkgcnt= N 4 lower_case_count",
    "weight= N 8 weight",
    "ACCOUNT_NO= Y  account_number",
    "WEIGHT-1= Y 8 weight",
    "LENGTH-1= N 6 length",
    "WEIGHT-2= Y 8 weight",
    "LENGTH-2= N 6 length",
    "SKU-I1= Y 20 sku",
    "QTY-I1= Y 6 quantity",
    "SKU-I2= Y 20 sku",
    "QTY-I2= Y 6 quantity",
    "SKU-I3= Y 20 sku",
    "QTY-I3= Y 6 quantity",
};

}  // namespace

class ImportTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MappingDatabases> databases_;

  void addBackendColumn() { QTest::addColumn<QString>("backend"); }
  // The backend of the current row, or skips the row with the reason it cannot run.
  Backend backendOrSkip(const QString& name) {
    if (name == QLatin1String("postgresql")) {
      if (!databases_->postgresqlUnavailable().isEmpty()) {
        return {};
      }
      return databases_->postgresql();
    }
    return databases_->sqlite();
  }

#define BACKEND_OR_SKIP(var, which)                                        \
  const Backend var = backendOrSkip(which);                                \
  if (var.name.isEmpty())                                                  \
    QSKIP(qPrintable(QStringLiteral("PostgreSQL could not be started: ") + \
                     databases_->postgresqlUnavailable()));

  std::vector<ElementRow> importFrom(const Backend& backend, ImportFields fields,
                                     ScriptedPrompt& prompt, int* result = nullptr) {
    if (fields.dsn.isEmpty()) fields.dsn = backend.dsn;
    if (fields.password.isNull()) fields.password = backend.password;
    CImportElemDlg dialog(prompt);
    Fill(dialog, fields);
    Click(dialog, CImportElemDlg::IDC_IMPORT);
    if (result) *result = dialog.result();
    return dialog.elements();
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    qunsetenv("CORVANE_DIDB_PASSWORD");
    databases_ = std::make_unique<MappingDatabases>(QStringLiteral(CORVANE_SOURCE_DIR));
    QVERIFY2(databases_->sqliteError().isEmpty(), qPrintable(databases_->sqliteError()));
    if (!databases_->postgresqlUnavailable().isEmpty()) {
      qWarning("PostgreSQL tests will be skipped: %s",
               qPrintable(databases_->postgresqlUnavailable()));
    }
  }

  void cleanupTestCase() {
    databases_.reset();
  }

  // --- Building the list from di_map rows, without a database ---

  void countsFillOnlyExactCountKeys_data() {
    QTest::addColumn<QString>("nameDi");
    QTest::addColumn<QString>("nameRe");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("PKGCNT takes the package count") << "PKGCNT"
                                                    << "package_count"
                                                    << "PKGCNT"
                                                    << "7";
    QTest::newRow("ITMCNT takes the item count") << "ITMCNT"
                                                 << "item_count"
                                                 << "ITMCNT"
                                                 << "12";
    QTest::newRow("lower-case pkgcnt stays empty") << "pkgcnt"
                                                   << "package_count"
                                                   << "pkgcnt"
                                                   << "";
    QTest::newRow("PKGCNT inside a longer key") << "PKGCNT_TOTAL"
                                                << "x"
                                                << "PKGCNT_TOTAL"
                                                << "";
    QTest::newRow("name_re is the key when name_di is empty") << ""
                                                              << "ITMCNT"
                                                              << "ITMCNT"
                                                              << "12";
    QTest::newRow("name_re untrimmed") << ""
                                       << " weight "
                                       << " weight "
                                       << "";
  }
  void countsFillOnlyExactCountKeys() {
    QFETCH(QString, nameDi);
    QFETCH(QString, nameRe);
    QFETCH(QString, key);
    QFETCH(QString, value);
    std::vector<ElementRow> rows;
    corvane::AppendRequestLevel(
        rows, {MapRow(nameDi.toUtf8().constData(), nameRe.toUtf8().constData())}, 7, 12);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(rows[0].key), key);
    QCOMPARE(QString::fromStdString(rows[0].value), value);
  }

  void repetitionsNumberEveryRowInStoredOrder() {
    const std::vector<DiMapRow> packageRows = {MapRow("WEIGHT", "weight"), MapRow("", "length")};
    std::vector<ElementRow> rows;
    corvane::AppendRepeated(rows, packageRows, ElementLevel::Package, 2);
    corvane::AppendRepeated(rows, {MapRow("SKU", "sku")}, ElementLevel::Item, 3);
    corvane::AppendRepeated(rows, packageRows, ElementLevel::Package, 0);
    QCOMPARE(Keys(rows), QStringList({"WEIGHT-1", "length-1", "WEIGHT-2", "length-2", "SKU-I1",
                                      "SKU-I2", "SKU-I3"}));
    QCOMPARE(rows[2].value, std::string());
    QCOMPARE(rows[2].name_re, std::string("weight"));
  }

  void distinctNamesIgnoreCaseAndWhiteSpace() {
    corvane::DistinctNames names;
    for (const char* name : {"ACME", " NORTHLINE\t", "Acme", "", "   ", "northline", "ACME2"}) {
      names.add(name);
    }
    QStringList listed;
    for (const std::string& name : names.names()) listed << QString::fromStdString(name);
    QCOMPARE(listed, QStringList({"ACME", "NORTHLINE", "ACME2"}));
  }

  // --- The import window over ODBC ---

  void importBuildsElementList_data() {
    addBackendColumn();
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("packages");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QStringList>("expected");
    const QStringList requestLevel = kAcmeRateFull.mid(0, 8);
    QStringList noCounts = requestLevel;
    noCounts[3] = "PKGCNT=0 Y 4 package_count";
    noCounts[4] = "ITMCNT=0 N 4 item_count";
    for (const char* backend : {"sqlite", "postgresql"}) {
      QTest::addRow("%s: ACME RATE, 2 packages, 3 items", backend) << backend << "ACME"
                                                                   << "RATE"
                                                                   << "2"
                                                                   << "3" << kAcmeRateFull;
      QTest::addRow("%s: counts 0 give the request level only", backend) << backend << "ACME"
                                                                         << "RATE"
                                                                         << "0"
                                                                         << "0" << noCounts;
      QTest::addRow("%s: suffix match reads XACME alone", backend)
          << backend << "XACME"
          << "RATE"
          << "1"
          << "1"
          << QStringList({"CARRIER=XACME Y 4 carrier", "SERVICE= Y 4 service",
                          "ACCOUNT_NO= Y  account_number"});
      QTest::addRow("%s: stored carrier with a quote", backend)
          << backend << "O'NEIL"
          << "RATE"
          << "0"
          << "0"
          << QStringList(
                 {"CARRIER=O'NEIL Y 4 carrier", "SERVICE= Y 4 service", "PRO_NO= Y 12 pro_number"});
      QTest::addRow("%s: other request type", backend)
          << backend << "ACME"
          << "SHIP"
          << "3"
          << "0"
          << QStringList({"CARRIER=ACME Y 4 carrier", "SERVICE= Y 4 service",
                          "SHIPPER_NAME= Y 35 shipper_name"});
      QTest::addRow("%s: carrier without rows", backend)
          << backend << "NOBODY"
          << "RATE"
          << "2"
          << "2" << QStringList({"CARRIER=NOBODY Y 4 carrier", "SERVICE= Y 4 service"});
    }
  }
  void importBuildsElementList() {
    QFETCH(QString, backend);
    QFETCH(QString, carrier);
    QFETCH(QString, request);
    QFETCH(QString, packages);
    QFETCH(QString, items);
    QFETCH(QStringList, expected);
    BACKEND_OR_SKIP(b, backend);
    ScriptedPrompt prompt;
    int result = -1;
    const auto rows =
        importFrom(b, {{}, QString(), carrier, request, packages, items}, prompt, &result);
    QCOMPARE(prompt.messages(), QStringList());
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(Described(rows), expected);
  }

  void hostileTextsAreOnlyData_data() {
    addBackendColumn();
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<QString>("request");
    const char* carriers[] = {"ACME' OR '1'='1",
                              "x'; DROP TABLE di_map; --",
                              "\"ACME\"",
                              "ACME') OR 1=1 --",
                              "ACME\\",
                              "%",
                              "_CME",
                              "AC[M]E",
                              "!%"};
    for (const char* backend : {"sqlite", "postgresql"}) {
      for (const char* carrier : carriers) {
        QTest::addRow("%s: carrier %s", backend, carrier) << backend << carrier << "RATE";
      }
      QTest::addRow("%s: request type with SQL", backend) << backend << "ACME"
                                                          << "RATE' OR ''='";
      QTest::addRow("%s: request type dropping the table", backend)
          << backend << "ACME"
          << "RATE'; DELETE FROM di_map; --";
    }
  }
  void hostileTextsAreOnlyData() {
    QFETCH(QString, backend);
    QFETCH(QString, carrier);
    QFETCH(QString, request);
    BACKEND_OR_SKIP(b, backend);
    ScriptedPrompt prompt;
    const auto rows = importFrom(b, {{}, QString(), carrier, request, "2", "3"}, prompt);
    QCOMPARE(prompt.messages(), QStringList());
    QCOMPARE(Described(rows), QStringList({QStringLiteral("CARRIER=%1 Y 4 carrier").arg(carrier),
                                           QStringLiteral("SERVICE= Y 4 service")}));
    // The table and its rows are untouched.
    QCOMPARE(Described(importFrom(b, {{}, QString(), "ACME", "RATE", "2", "3"}, prompt)),
             kAcmeRateFull);
  }

  void fetchListsDistinctNames_data() {
    addBackendColumn();
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
  }
  void fetchListsDistinctNames() {
    QFETCH(QString, backend);
    BACKEND_OR_SKIP(b, backend);
    ScriptedPrompt prompt;
    CImportElemDlg dialog(prompt);
    auto* carriers = FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_CARRIER);
    auto* requests = FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_REQUEST);
    carriers->addItem("left from before");
    Fill(dialog, {b.dsn, b.password, "typed carrier", "typed request"});
    Click(dialog, CImportElemDlg::IDC_FETCH);
    QCOMPARE(prompt.messages(), QStringList());
    // 'Acme' comes after 'ACME' in carrier order and is dropped; ' NORTHLINE ' is trimmed; the
    // empty carrier is skipped while its request type still counts; 'rate' follows 'RATE'.
    QCOMPARE(ListEntries(carriers), QStringList({"ACME", "ACME2", "NORTHLINE", "O'NEIL", "XACME"}));
    QCOMPARE(ListEntries(requests), QStringList({"CLOS", "RATE", "SHIP", "TINT", "VOID"}));
    QCOMPARE(carriers->currentText(), QStringLiteral("typed carrier"));
    QCOMPARE(requests->currentText(), QStringLiteral("typed request"));
    QVERIFY(dialog.elements().empty());
  }

  void databaseErrorsShowTheDriversMessage_data() {
    addBackendColumn();
    QTest::addColumn<QString>("dsnKind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expectedInMessage");
    for (const char* backend : {"sqlite", "postgresql"}) {
      QTest::addRow("%s: no such data source", backend) << backend << "missing"
                                                        << ""
                                                        << "Data source name not found";
      QTest::addRow("%s: no di_map table", backend) << backend << "notable"
                                                    << ""
                                                    << "di_map";
      QTest::addRow("%s: no name_di column", backend) << backend << "nocolumn"
                                                      << ""
                                                      << "name_di";
    }
    QTest::addRow("postgresql: wrong password") << "postgresql"
                                                << "mapping"
                                                << "Wr0ng-Secret-77"
                                                << "password authentication failed";
  }
  void databaseErrorsShowTheDriversMessage() {
    QFETCH(QString, backend);
    QFETCH(QString, dsnKind);
    QFETCH(QString, password);
    QFETCH(QString, expectedInMessage);
    BACKEND_OR_SKIP(b, backend);
    const QString dsn = dsnKind == "missing"    ? QStringLiteral("imp_no_such_source")
                        : dsnKind == "notable"  ? b.noTableDsn
                        : dsnKind == "nocolumn" ? b.noColumnDsn
                                                : b.dsn;
    const QString usedPassword = password.isEmpty() ? b.password : password;

    // Import: the message, then the window closes as accepted with no rows, so the editor keeps
    // its own.
    ScriptedPrompt prompt;
    int result = -1;
    const auto rows = importFrom(b, {dsn, usedPassword, "ACME", "RATE", "2", "3"}, prompt, &result);
    QCOMPARE(prompt.messages().size(), 1);
    QVERIFY2(prompt.messages().first().contains(expectedInMessage, Qt::CaseInsensitive),
             qPrintable(prompt.messages().first()));
    if (!usedPassword.isEmpty()) QVERIFY(!prompt.messages().first().contains(usedPassword));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(rows.empty());

    // Fetch: the same message; the lists stay empty and the window stays open.
    ScriptedPrompt fetchPrompt;
    CImportElemDlg dialog(fetchPrompt);
    Fill(dialog, {dsn, usedPassword, "ACME", "RATE"});
    Click(dialog, CImportElemDlg::IDC_FETCH);
    QCOMPARE(fetchPrompt.messages().size(), 1);
    QVERIFY(fetchPrompt.messages().first().contains(expectedInMessage, Qt::CaseInsensitive));
    QCOMPARE(FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_CARRIER)->count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }

  void badFieldsKeepTheWindowOpen_data() {
    QTest::addColumn<QString>("carrier");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("packages");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("message");
    const QString select = QStringLiteral("Please select Carrier and Request");
    const QString range = QStringLiteral("Please enter an integer between 0 and 10000.");
    QTest::newRow("no carrier") << ""
                                << "RATE"
                                << "1"
                                << "1" << select;
    QTest::newRow("no request type") << "ACME"
                                     << ""
                                     << "1"
                                     << "1" << select;
    QTest::newRow("empty package count") << "ACME"
                                         << "RATE"
                                         << ""
                                         << "1" << range;
    QTest::newRow("item count too large") << "ACME"
                                          << "RATE"
                                          << "1"
                                          << "4294967296" << range;
  }
  void badFieldsKeepTheWindowOpen() {
    QFETCH(QString, carrier);
    QFETCH(QString, request);
    QFETCH(QString, packages);
    QFETCH(QString, items);
    QFETCH(QString, message);
    const Backend b = databases_->sqlite();
    ScriptedPrompt prompt;
    CImportElemDlg dialog(prompt);
    // A previous import's rows stay until a new import runs.
    Fill(dialog, {b.dsn, {}, "XACME", "RATE"});
    Click(dialog, CImportElemDlg::IDC_IMPORT);
    dialog.setResult(QDialog::Rejected);
    QCOMPARE(dialog.elements().size(), std::size_t(3));

    Fill(dialog, {b.dsn, {}, carrier, request, packages, items});
    Click(dialog, CImportElemDlg::IDC_IMPORT);
    QCOMPARE(prompt.messages(), QStringList({message}));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.elements().size(), std::size_t(3));
  }

  void refreshListsSystemAndUserSources() {
    ScriptedPrompt prompt;
    CImportElemDlg dialog(prompt);
    auto* box = FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_DSN);
    QCOMPARE(box->currentText(), QStringLiteral("didb"));
    QStringList expected = {"didb", "imp_sqlite", "imp_sqlite_notable", "imp_sqlite_nocolumn",
                            MappingDatabases::userOnlyDsn()};
    if (databases_->postgresqlUnavailable().isEmpty()) {
      expected << "imp_pg"
               << "imp_pg_notable"
               << "imp_pg_nocolumn";
    }
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(ListEntries(box), expected);

    box->setEditText("typed source");
    Click(dialog, CImportElemDlg::IDC_REFRESH);
    QCOMPARE(ListEntries(box), expected);
    QCOMPARE(box->currentText(), QStringLiteral("typed source"));
  }

  void defaultPasswordComesFromSettings() {
    ScriptedPrompt prompt;
    QSettings profile(QSettings::IniFormat, QSettings::UserScope,
                      QCoreApplication::applicationName());
    profile.setValue("Database/DefaultPassword", "from-profile");
    profile.sync();
    {
      CImportElemDlg dialog(prompt);
      auto* password = FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_PASSWORD);
      QCOMPARE(password->text(), QStringLiteral("from-profile"));
      QCOMPARE(password->echoMode(), QLineEdit::Password);
      QCOMPARE(FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_USER_NAME)->text(),
               QStringLiteral("mq_usr"));
    }
    qputenv("CORVANE_DIDB_PASSWORD", "from-environment");
    {
      CImportElemDlg dialog(prompt);
      QCOMPARE(FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_PASSWORD)->text(),
               QStringLiteral("from-environment"));
    }
    qunsetenv("CORVANE_DIDB_PASSWORD");
    profile.remove("Database/DefaultPassword");
    profile.sync();
    CImportElemDlg dialog(prompt);
    QCOMPARE(FindControlAs<QLineEdit>(&dialog, CImportElemDlg::IDC_PASSWORD)->text(), QString());
  }

  void seedDatabaseIsTheDefaultSource() {
    QCOMPARE(databases_->scriptStatus(), 0);
    QVERIFY2(databases_->scriptOutput().startsWith("export ODBCINI="),
             qPrintable(databases_->scriptOutput()));
    ScriptedPrompt prompt;
    CImportElemDlg dialog(prompt);  // on its defaults: didb, mq_usr
    Click(dialog, CImportElemDlg::IDC_FETCH);
    QCOMPARE(prompt.messages(), QStringList());
    const QStringList carriers =
        ListEntries(FindControlAs<QComboBox>(&dialog, CImportElemDlg::IDC_CARRIER));
    QVERIFY2(carriers.contains("ACME") && carriers.contains("NORTHLINE") &&
                 carriers.contains("SKYFREIGHT"),
             qPrintable(carriers.join(',')));

    Fill(dialog, {"didb", {}, "SKYFREIGHT", "SHIP", "2", "1"});
    Click(dialog, CImportElemDlg::IDC_IMPORT);
    QCOMPARE(prompt.messages(), QStringList());
    QCOMPARE(dialog.requestType(), QStringLiteral("SHIP"));
    QCOMPARE(Keys(dialog.elements()),
             QStringList({"CARRIER", "SERVICE", "ACCOUNT_NO", "CONSIGNEE_NAME", "CONSIGNEE_CNTRY",
                          "PKGCNT", "ITMCNT", "WEIGHT-1", "WEIGHT-2", "ITEM_DESC-I1", "HS_CODE-I1",
                          "QTY-I1"}));
    QCOMPARE(dialog.elements()[5].value, std::string("2"));
  }

  // The message editor's Import button through the real import window: a good import replaces
  // the editor's rows and recomposes the request; a failed one leaves the editor as it was.
  void editorImportReplacesOrKeepsRows_data() {
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("messagesShown");
    QTest::newRow("import") << databases_->sqlite().dsn
                            << QStringList({"CARRIER=ACME Y 4 carrier", "SERVICE= Y 4 service",
                                            "SHIPPER_ZIP= Y 10 shipper_postal_code",
                                            "PKGCNT=0 Y 4 package_count", "ITMCNT=0 N 4 item_count",
                                            "pkgcnt= N 4 lower_case_count", "weight= N 8 weight",
                                            "ACCOUNT_NO= Y  account_number"})
                            << "RATE|CARRIER|ACME|SERVICE||SHIPPER_ZIP||PKGCNT|0|ITMCNT|0|"
                               "pkgcnt||weight||ACCOUNT_NO||"
                            << 0;
    QTest::newRow("data source missing")
        << "imp_no_such_source" << QStringList({"A=1   "}) << "SHIP|A|1|" << 1;
  }
  void editorImportReplacesOrKeepsRows() {
    QFETCH(QString, dsn);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    QFETCH(int, messagesShown);
    ScriptedPrompt prompt;
    CMsgViewDlg editor(corvane::EditorServices{prompt, corvane::DatabaseImport(prompt), {}});
    editor.SetRequestMode(true);
    editor.SetMessageText("SHIP|A|1|");
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    bool importWindowSeen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<CImportElemDlg*>(QApplication::activeModalWidget());
      if (!dialog) return;
      importWindowSeen = true;
      Fill(*dialog, {dsn, {}, "ACME", "RATE"});
      Click(*dialog, CImportElemDlg::IDC_IMPORT);
    });
    FindControlAs<QPushButton>(&editor, CMsgViewDlg::IDC_IMPORT)->click();
    QVERIFY(importWindowSeen);
    QCOMPARE(prompt.messages().size(), messagesShown);
    QCOMPARE(Described(editor.Rows()), rows);
    QCOMPARE(editor.MessageText(), message);
  }

  // Stops the PostgreSQL server, so it runs last.
  void stoppedServerIsReported() {
    BACKEND_OR_SKIP(b, QStringLiteral("postgresql"));
    QVERIFY(databases_->stopPostgresql());
    ScriptedPrompt prompt;
    int result = -1;
    const auto rows = importFrom(b, {{}, QString(), "ACME", "RATE", "1", "1"}, prompt, &result);
    QCOMPARE(prompt.messages().size(), 1);
    QVERIFY(!prompt.messages().first().isEmpty());
    QVERIFY(!prompt.messages().first().contains(b.password));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(rows.empty());
  }
};

QTEST_MAIN(ImportTest)
#include "ImportTest.moc"
