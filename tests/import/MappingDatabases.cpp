#include "MappingDatabases.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace corvane::test {

namespace {

const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin");
const QString kPgPassword = QStringLiteral("m4pping-Pw");

QString FindDriver(const QString& fileName) {
  for (const QString& folder : {QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc"),
                                QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc"),
                                QStringLiteral("/usr/lib/odbc"), QStringLiteral("/usr/lib64")}) {
    const QString path = folder + QLatin1Char('/') + fileName;
    if (QFile::exists(path)) return path;
  }
  return {};
}

bool WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(content) == content.size();
}

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The rows both databases hold, in stored order.
struct FixtureRow {
  int id;
  int flag;
  const char* carrier;
  const char* requestType;
  const char* nameRe;
  const char* nameDi;
  int length;  // -1 for NULL
  const char* required;
};

const FixtureRow kRows[] = {
    {1, 1, "ACME", "RATE", "shipper_postal_code", "SHIPPER_ZIP", 10, "Y"},
    {2, 1, "ACME", "RATE", "package_count", "PKGCNT", 4, "Y"},
    {3, 1, "ACME", "RATE", "item_count", "ITMCNT", 4, "N"},
    {4, 1, "ACME", "RATE", "lower_case_count", "pkgcnt", 4, "N"},
    {5, 1, "ACME", "RATE", "weight", "", 8, "N"},
    {6, 1, "XACME", "RATE", "account_number", "ACCOUNT_NO", -1, "Y"},
    {7, 1, "ACME2", "RATE", "hazmat", "HAZMAT", 1, "N"},
    {8, 2, "ACME", "RATE", "weight", "WEIGHT", 8, "Y"},
    {9, 2, "ACME", "RATE", "length", "LENGTH", 6, "N"},
    {10, 5, "ACME", "RATE", "sku", "SKU", 20, "Y"},
    {11, 5, "ACME", "RATE", "quantity", "QTY", 6, "Y"},
    {12, 3, "ACME", "RATE", "total_charge", "TOTAL_CHARGE", 12, "N"},
    {13, 1, "ACME", "SHIP", "shipper_name", "SHIPPER_NAME", 35, "Y"},
    {14, 1, "Acme", "TINT", "tracking_number", "TRACKING_NO", 18, "Y"},
    {15, 1, " NORTHLINE ", "VOID ", "tracking_number", "TRACKING_NO", 18, "Y"},
    {16, 1, "O'NEIL", "RATE", "pro_number", "PRO_NO", 12, "Y"},
    {17, 1, "", "CLOS", "ship_date", "SHIP_DATE", 8, "Y"},
    {18, 1, "ACME", "rate", "lower_request", "LOWER_REQUEST", 1, "N"},
};

}  // namespace

QString LoadFixture(const QString& dsn, const QString& password, bool withNameDi) {
  const QString name = QStringLiteral("fixture-") + dsn;
  QString error;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(dsn);
    db.setUserName(QStringLiteral("mq_usr"));
    db.setPassword(password);
    if (!db.open()) {
      error = db.lastError().text();
    } else {
      QSqlQuery query(db);
      const QString nameDi = withNameDi ? QStringLiteral(" name_di VARCHAR(255),") : QString();
      if (!query.exec(QStringLiteral("CREATE TABLE di_map (di_map_id INTEGER PRIMARY KEY,"
                                     " element_type_flag INTEGER, carrier VARCHAR(255),"
                                     " request_type VARCHAR(255), name_re VARCHAR(255),%1"
                                     " elem_length INTEGER, required_flag VARCHAR(255))")
                          .arg(nameDi))) {
        error = query.lastError().text();
      }
      for (const FixtureRow& row : kRows) {
        if (!error.isEmpty()) break;
        query.prepare(withNameDi ? QStringLiteral("INSERT INTO di_map VALUES (?,?,?,?,?,?,?,?)")
                                 : QStringLiteral("INSERT INTO di_map VALUES (?,?,?,?,?,?,?)"));
        query.addBindValue(row.id);
        query.addBindValue(row.flag);
        query.addBindValue(QString::fromUtf8(row.carrier));
        query.addBindValue(QString::fromUtf8(row.requestType));
        query.addBindValue(QString::fromUtf8(row.nameRe));
        if (withNameDi) query.addBindValue(QString::fromUtf8(row.nameDi));
        query.addBindValue(row.length < 0 ? QVariant(QMetaType::fromType<int>())
                                          : QVariant(row.length));
        query.addBindValue(QString::fromUtf8(row.required));
        if (!query.exec()) error = query.lastError().text();
      }
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return error;
}

MappingDatabases::MappingDatabases(const QString& sourceDir) : sourceDir_(sourceDir) {
  // The driver manager reads only the tests' own files from here on.
  const QString root = dir_.path();
  qputenv("ODBCSYSINI", root.toLocal8Bit());
  qputenv("ODBCINI", (root + QStringLiteral("/user-odbc.ini")).toLocal8Bit());
  WriteFile(root + QStringLiteral("/odbc.ini"), {});
  WriteFile(root + QStringLiteral("/odbcinst.ini"), {});
  WriteFile(root + QStringLiteral("/user-odbc.ini"), {});

  // The embedded default, built by the same script the run command uses.
  QProcess script;
  script.start(QStringLiteral("bash"), {sourceDir_ + QStringLiteral("/scripts/mapping-db.sh"),
                                        root + QStringLiteral("/build")});
  script.waitForFinished(60000);
  scriptStatus_ = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
  scriptOutput_ = QString::fromLocal8Bit(script.readAllStandardOutput());
  QFile seedIni(root + QStringLiteral("/build/mapping/odbc.ini"));
  if (seedIni.open(QIODevice::ReadOnly)) seedIni_ = QString::fromLocal8Bit(seedIni.readAll());

  sqliteDriver_ = FindDriver(QStringLiteral("libsqlite3odbc.so"));
  pgDriver_ = FindDriver(QStringLiteral("psqlodbcw.so"));
  QDir(root).mkpath(QStringLiteral("sqlite"));
  pgUnavailable_ = startPostgresql();
  writeDataSources();

  if (sqliteDriver_.isEmpty()) {
    sqliteError_ = QStringLiteral("the SQLite ODBC driver libsqlite3odbc.so is not installed");
  } else {
    sqliteError_ = LoadFixture(sqlite().dsn, {}, true);
    if (sqliteError_.isEmpty()) sqliteError_ = LoadFixture(sqlite().noColumnDsn, {}, false);
  }
  if (pgUnavailable_.isEmpty()) {
    QString error = LoadFixture(postgresql().dsn, kPgPassword, true);
    if (error.isEmpty()) error = LoadFixture(postgresql().noColumnDsn, kPgPassword, false);
    if (!error.isEmpty()) pgUnavailable_ = QStringLiteral("loading PostgreSQL failed: ") + error;
  }
}

MappingDatabases::~MappingDatabases() {
  stopPostgresql();
}

Backend MappingDatabases::sqlite() const {
  return {QStringLiteral("sqlite"),
          QStringLiteral("imp_sqlite"),
          QStringLiteral("imp_sqlite_notable"),
          QStringLiteral("imp_sqlite_nocolumn"),
          {}};
}

Backend MappingDatabases::postgresql() const {
  return {QStringLiteral("postgresql"), QStringLiteral("imp_pg"), QStringLiteral("imp_pg_notable"),
          QStringLiteral("imp_pg_nocolumn"), kPgPassword};
}

QString MappingDatabases::runAsServerUser(const QString& program, const QStringList& arguments,
                                          int timeoutMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  // PostgreSQL refuses to run as root; the tests then run it as the system's postgres user.
  if (::geteuid() == 0) {
    process.start(QStringLiteral("runuser"),
                  QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                              QStringLiteral("--"), program} +
                      arguments);
  } else {
    process.start(program, arguments);
  }
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return program + QStringLiteral(" did not finish: ") + process.errorString();
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return program + QStringLiteral(" failed: ") +
           QString::fromLocal8Bit(process.readAll()).trimmed();
  }
  return {};
}

QString MappingDatabases::startPostgresql() {
  if (pgDriver_.isEmpty()) {
    return QStringLiteral(
        "the PostgreSQL ODBC driver psqlodbcw.so (odbc-postgresql) is not installed");
  }
  if (!QFile::exists(kPgBin + QStringLiteral("/initdb"))) {
    return QStringLiteral("PostgreSQL 15 is not installed (%1/initdb missing)").arg(kPgBin);
  }
  const QString pgRoot = dir_.path() + QStringLiteral("/pg");
  QDir().mkpath(pgRoot + QStringLiteral("/socket"));
  pgDataDir_ = pgRoot + QStringLiteral("/data");
  pgSocketDir_ = pgRoot + QStringLiteral("/socket");
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (!user) return QStringLiteral("there is no postgres user to run the server as");
    // The server user needs to reach its folders inside the tests' private folder.
    for (const QString& path : {dir_.path(), pgRoot, pgSocketDir_}) {
      if (path == dir_.path()) {
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther);
      } else if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0) {
        return QStringLiteral("cannot hand %1 to the postgres user").arg(path);
      }
    }
  }
  WriteFile(pgRoot + QStringLiteral("/pwfile"), kPgPassword.toUtf8() + '\n');
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (::chown(QFile::encodeName(pgRoot + QStringLiteral("/pwfile")).constData(), user->pw_uid,
                user->pw_gid) != 0) {
      return QStringLiteral("cannot hand the password file to the postgres user");
    }
  }

  QString error =
      runAsServerUser(kPgBin + QStringLiteral("/initdb"),
                      {QStringLiteral("-D"), pgDataDir_, QStringLiteral("-U"),
                       QStringLiteral("postgres"), QStringLiteral("--auth-local=trust"),
                       QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("--locale=C"),
                       QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync")});
  if (!error.isEmpty()) return error;

  // The port is free when it is chosen, but anything running beside the tests may bind it before
  // the server does: then the server is started again on another one.
  for (int attempt = 1;; ++attempt) {
    pgPort_ = FreeLoopbackPort();
    if (pgPort_ == 0) return QStringLiteral("no free loopback port for PostgreSQL");
    const QString logPath = pgRoot + QStringLiteral("/log-%1").arg(attempt);
    error = runAsServerUser(
        kPgBin + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), pgDataDir_, QStringLiteral("-l"), logPath, QStringLiteral("-w"),
         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
         QStringLiteral("-k %1 -h 127.0.0.1 -p %2 -c fsync=off -c listen_addresses=127.0.0.1")
             .arg(pgSocketDir_)
             .arg(pgPort_),
         QStringLiteral("start")});
    if (error.isEmpty()) break;
    QFile log(logPath);
    const QString logText =
        log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
    if (attempt < 5 && logText.contains(QLatin1String("Address already in use"))) continue;
    return error + QLatin1Char('\n') + logText;
  }
  pgRunning_ = true;

  const QString sql = QStringLiteral(
                          "CREATE ROLE mq_usr LOGIN PASSWORD '%1';"
                          "CREATE DATABASE mapping OWNER mq_usr;"
                          "CREATE DATABASE notable OWNER mq_usr;"
                          "CREATE DATABASE nocolumn OWNER mq_usr;")
                          .arg(kPgPassword);
  for (const QString& statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    error =
        runAsServerUser(kPgBin + QStringLiteral("/psql"),
                        {QStringLiteral("-h"), pgSocketDir_, QStringLiteral("-p"),
                         QString::number(pgPort_), QStringLiteral("-U"), QStringLiteral("postgres"),
                         QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-v"),
                         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"), statement});
    if (!error.isEmpty()) return error;
  }
  return {};
}

bool MappingDatabases::stopPostgresql() {
  if (!pgRunning_) return false;
  pgRunning_ = false;
  return runAsServerUser(
             kPgBin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), pgDataDir_, QStringLiteral("-m"), QStringLiteral("immediate"),
              QStringLiteral("-w"), QStringLiteral("stop")})
      .isEmpty();
}

void MappingDatabases::writeDataSources() {
  const QString root = dir_.path();
  QString system = seedIni_ + QLatin1Char('\n');
  auto sqliteSource = [&](const QString& dsn, const QString& file) {
    return QStringLiteral("[%1]\nDriver = %2\nDatabase = %3/sqlite/%4\nTimeout = 5000\n\n")
        .arg(dsn, sqliteDriver_, root, file);
  };
  system += sqliteSource(sqlite().dsn, QStringLiteral("mapping.sqlite"));
  system += sqliteSource(sqlite().noTableDsn, QStringLiteral("notable.sqlite"));
  system += sqliteSource(sqlite().noColumnDsn, QStringLiteral("nocolumn.sqlite"));
  if (pgUnavailable_.isEmpty()) {
    auto pgSource = [&](const QString& dsn, const QString& database) {
      return QStringLiteral(
                 "[%1]\nDriver = %2\nServername = 127.0.0.1\nPort = %3\n"
                 "Database = %4\nSSLmode = disable\n\n")
          .arg(dsn, pgDriver_)
          .arg(pgPort_)
          .arg(database);
    };
    system += pgSource(postgresql().dsn, QStringLiteral("mapping"));
    system += pgSource(postgresql().noTableDsn, QStringLiteral("notable"));
    system += pgSource(postgresql().noColumnDsn, QStringLiteral("nocolumn"));
  }
  WriteFile(root + QStringLiteral("/odbc.ini"), system.toLocal8Bit());
  WriteFile(root + QStringLiteral("/user-odbc.ini"),
            sqliteSource(userOnlyDsn(), QStringLiteral("user.sqlite")).toLocal8Bit());
}

}  // namespace corvane::test
