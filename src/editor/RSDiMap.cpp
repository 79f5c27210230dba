#include "editor/RSDiMap.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

QAtomicInt connectionCounter;

std::string Text(const QVariant& value) {
  return value.isNull() ? std::string() : value.toString().toStdString();
}

// The driver's message, with the database's text first as the user reads it. The password is
// masked wherever a driver might have echoed it.
QString DriverMessage(const QSqlError& error, const QString& password) {
  QString message = error.databaseText().trimmed();
  const QString driverText = error.driverText().trimmed();
  if (message.isEmpty()) {
    message = driverText;
  } else if (!driverText.isEmpty() && !message.contains(driverText)) {
    message += QLatin1Char('\n') + driverText;
  }
  if (message.isEmpty()) message = QStringLiteral("The mapping database could not be read.");
  if (!password.isEmpty()) message.replace(password, QStringLiteral("********"));
  return message;
}

}  // namespace

const QStringList& CRSDiMap::Columns() {
  static const QStringList columns{
      QStringLiteral("di_map_id"),   QStringLiteral("element_type_flag"),
      QStringLiteral("carrier"),     QStringLiteral("request_type"),
      QStringLiteral("name_re"),     QStringLiteral("name_di"),
      QStringLiteral("elem_length"), QStringLiteral("required_flag")};
  return columns;
}

CRSDiMap::CRSDiMap() = default;

CRSDiMap::~CRSDiMap() {
  close();
}

void CRSDiMap::setConnection(const QString& dataSource, const QString& userName,
                             const QString& password) {
  dataSource_ = dataSource;
  userName_ = userName;
  password_ = password;
}

bool CRSDiMap::fail(const QString& message) {
  errorText_ = message;
  close();
  return false;
}

bool CRSDiMap::open() {
  close();
  errorText_.clear();
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC"))) {
    return fail(QStringLiteral("The ODBC database driver (QODBC) is not installed."));
  }

  const QString name =
      QStringLiteral("corvane-dimap-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
  QString message;
  bool ok = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    // The bare data source name; the credentials go on the connection, not into the name.
    db.setDatabaseName(dataSource_);
    db.setUserName(userName_);
    db.setPassword(password_);
    if (!db.open()) {
      message = DriverMessage(db.lastError(), password_);
    } else {
      const QSqlDriver* driver = db.driver();
      const QString table =
          driver->escapeIdentifier(QStringLiteral("di_map"), QSqlDriver::TableName);
      // Columns are named with their table: some databases (SQLite) read an unknown quoted name
      // as a text literal, and a missing column would then go unnoticed.
      auto column = [driver, &table](const QString& name) {
        return table + QLatin1Char('.') + driver->escapeIdentifier(name, QSqlDriver::FieldName);
      };
      QStringList selected;
      for (const QString& name : Columns()) selected << column(name);
      QString sql =
          QStringLiteral("SELECT %1 FROM %2").arg(selected.join(QStringLiteral(", ")), table);
      if (filter_) {
        sql += QStringLiteral(" WHERE %1 LIKE ? ESCAPE '%4' AND %2 = ? AND %3 = ?")
                   .arg(column(QStringLiteral("carrier")), column(QStringLiteral("request_type")),
                        column(QStringLiteral("element_type_flag")),
                        QString(QLatin1Char(corvane::kLikeEscape)));
      }
      if (!sort_.isEmpty()) {
        QStringList order;
        for (const QString& name : sort_) order << column(name);
        sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
      }

      QSqlQuery query(db);
      // The rows are copied as they come, so a forward-only cursor is all the driver must offer.
      query.setForwardOnly(true);
      bool prepared = query.prepare(sql);
      if (prepared && filter_) {
        query.addBindValue(filter_->carrierPattern);
        query.addBindValue(filter_->requestType);
        query.addBindValue(filter_->elementTypeFlag);
      }
      if (!prepared || !query.exec()) {
        message = DriverMessage(query.lastError(), password_);
      } else {
        while (query.next()) {
          corvane::DiMapRow row;
          row.di_map_id = query.value(0).toInt();
          row.element_type_flag = query.value(1).toInt();
          row.carrier = Text(query.value(2));
          row.request_type = Text(query.value(3));
          row.name_re = Text(query.value(4));
          row.name_di = Text(query.value(5));
          if (!query.value(6).isNull()) row.elem_length = query.value(6).toInt();
          row.required_flag = Text(query.value(7));
          rows_.push_back(std::move(row));
        }
        if (query.lastError().isValid()) {
          message = DriverMessage(query.lastError(), password_);
        } else {
          ok = true;
        }
      }
      query.finish();
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);

  if (!ok) return fail(message);
  open_ = true;
  position_ = 0;
  return true;
}

void CRSDiMap::close() {
  open_ = false;
  rows_.clear();
  position_ = 0;
}
