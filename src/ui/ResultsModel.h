// The results list as a model over the result store (the rows its filter shows). The store holds
// every row; the model keeps copies of only the rows the view has asked for lately, so a refresh
// costs what is on screen, not what exists.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <optional>
#include <vector>

#include "files/ResultRowText.h"
#include "session/ResultStore.h"

namespace corvane::ui {

class ResultsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kIcon,
    kUser,
    kIteration,
    kMessage,
    kTime,
    kError,
    kResponse,
    kSequence,
    kRelative
  };
  static constexpr int kColumnCount = 9;

  explicit ResultsModel(ResultStore& store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Shows rows appended to the store since the last call.
  void takeNewRows();
  // The store changed: rows [first, last] are shown again from it.
  void refresh(int first, int last);
  // The store was emptied or reordered.
  void reset();

  // Shows only the rows the filter lets through (see ResultStore::setFilter).
  void setFilter(RowFilter filter);

  // The row as the list shows it (cells of columns 1 to 8 and the icon index).
  ResultRow row(int position) const;

  // Sorts the store by a column as the list sorts it (see ResultStore::sortBy) and shows the
  // new order.
  void sortBy(int column, bool descending);

  // The pixel widths of the nine columns.
  static int columnWidth(int column);

 private:
  // A row copied from the store, with its cell texts once a cell of it has been shown.
  struct CachedRow {
    ResultRow row;
    std::optional<ResultRowText> text;
  };
  CachedRow* cached(int position) const;

  ResultStore& store_;
  int shownRows_ = 0;
  std::vector<QIcon> icons_;
  mutable std::vector<CachedRow> cache_;
  mutable int cacheFirst_ = 0;
};

}  // namespace corvane::ui
