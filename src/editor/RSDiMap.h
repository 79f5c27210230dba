// The recordset over the mapping database's di_map table, read through ODBC. Each opening makes
// its own connection to the data source, selects the eight columns with an optional filter and
// sort, and keeps a static copy of the selected rows (a snapshot) until it is closed.
//
// Identifiers are quoted with the driver's own quote character, and the filter's values always
// reach the database as bound parameters, so a carrier or request type is only ever data.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "editor/ElementImport.h"

class CRSDiMap {
 public:
  // Selects rows whose carrier is LIKE `carrierPattern` (with corvane::kLikeEscape as its escape
  // character, see corvane::CarrierPattern), whose request type equals `requestType` and whose
  // element_type_flag equals `elementTypeFlag`.
  struct Filter {
    QString carrierPattern;
    QString requestType;
    int elementTypeFlag = 0;
  };

  // The table's columns in the order they are selected.
  static const QStringList& Columns();

  CRSDiMap();
  ~CRSDiMap();
  CRSDiMap(const CRSDiMap&) = delete;
  CRSDiMap& operator=(const CRSDiMap&) = delete;

  // The data source name as the driver manager knows it ("didb" by default), and the
  // credentials set on the connection.
  void setConnection(const QString& dataSource, const QString& userName, const QString& password);
  QString dataSource() const { return dataSource_; }

  // Set before opening; each applies to the next opening only until changed.
  void setFilter(std::optional<Filter> filter) { filter_ = std::move(filter); }
  // Column names (from Columns()) to sort by, in order; empty for the database's own order.
  void setSort(QStringList columns) { sort_ = std::move(columns); }

  // Connects and runs the query. On failure returns false with errorText() set to the driver's
  // message; the recordset is then closed.
  bool open();
  bool isOpen() const { return open_; }
  void close();

  bool isEOF() const { return !open_ || position_ >= rows_.size(); }
  void moveNext() {
    if (position_ < rows_.size()) ++position_;
  }
  void moveFirst() { position_ = 0; }
  // The current row; only valid while !isEOF().
  const corvane::DiMapRow& row() const { return rows_[position_]; }
  // Every selected row, in the order the database returned them.
  const std::vector<corvane::DiMapRow>& rows() const { return rows_; }

  // The driver's message for the last failure, never holding the password.
  QString errorText() const { return errorText_; }

 private:
  bool fail(const QString& message);

  QString dataSource_ = QStringLiteral("didb");
  QString userName_;
  QString password_;
  std::optional<Filter> filter_;
  QStringList sort_;
  bool open_ = false;
  std::vector<corvane::DiMapRow> rows_;
  std::size_t position_ = 0;
  QString errorText_;
};
