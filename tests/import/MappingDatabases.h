// The databases the import tests read: a SQLite file through the SQLite ODBC driver and, where it
// can be started, a throw-away PostgreSQL cluster on a loopback port through its ODBC driver.
// Both hold the same di_map rows. The driver manager is pointed at data-source files of the
// tests' own (ODBCSYSINI, ODBCINI), never at the user's or the system's.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace corvane::test {

struct Backend {
  QString name;         // "sqlite" or "postgresql"
  QString dsn;          // the data source holding di_map
  QString noTableDsn;   // a database without di_map
  QString noColumnDsn;  // a di_map that lacks the name_di column
  QString password;     // the password of the user "mq_usr"
};

class MappingDatabases {
 public:
  // Builds everything; `sourceDir` is the repository's root.
  explicit MappingDatabases(const QString& sourceDir);
  ~MappingDatabases();

  Backend sqlite() const;
  Backend postgresql() const;
  // Empty when the PostgreSQL server is running; otherwise why it is not.
  QString postgresqlUnavailable() const { return pgUnavailable_; }

  // The output of scripts/mapping-db.sh, run while no "didb" existed, and its exit status.
  QString scriptOutput() const { return scriptOutput_; }
  int scriptStatus() const { return scriptStatus_; }

  // A data source name listed only in the user data-source file.
  static QString userOnlyDsn() { return QStringLiteral("imp_user_only"); }

  // Stops the PostgreSQL server (immediately); the server stays down.
  bool stopPostgresql();
  // Any setup failure that makes the SQLite side unusable.
  QString sqliteError() const { return sqliteError_; }

 private:
  QString startPostgresql();
  QString runAsServerUser(const QString& program, const QStringList& arguments,
                          int timeoutMs = 60000);
  void writeDataSources();

  QTemporaryDir dir_;
  QString sourceDir_;
  QString sqliteDriver_;
  QString pgDriver_;
  QString pgDataDir_;
  QString pgSocketDir_;
  int pgPort_ = 0;
  bool pgRunning_ = false;
  QString pgUnavailable_;
  QString sqliteError_;
  QString scriptOutput_;
  int scriptStatus_ = -1;
  QString seedIni_;
};

// Creates and fills di_map with the tests' rows in the data source (through QODBC).
QString LoadFixture(const QString& dsn, const QString& password, bool withNameDi);

}  // namespace corvane::test
