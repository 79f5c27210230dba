#include "ui/ResultsModel.h"

#include <algorithm>
#include <climits>

#include "ui/StatusIcons.h"

namespace corvane::ui {

namespace {
// Rows fetched together when the view asks for one that is not at hand: a screenful and more.
constexpr int kCacheWindow = 256;
// The most of a response a tooltip shows.
constexpr std::size_t kLongestToolTip = 4000;

QString Text(const std::string& s) {
  return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// The list's columns are the store's sort columns.
static_assert(int(ResultColumn::Icon) == ResultsModel::kIcon);
static_assert(int(ResultColumn::User) == ResultsModel::kUser);
static_assert(int(ResultColumn::Iteration) == ResultsModel::kIteration);
static_assert(int(ResultColumn::Message) == ResultsModel::kMessage);
static_assert(int(ResultColumn::Time) == ResultsModel::kTime);
static_assert(int(ResultColumn::Error) == ResultsModel::kError);
static_assert(int(ResultColumn::Response) == ResultsModel::kResponse);
static_assert(int(ResultColumn::Sequence) == ResultsModel::kSequence);
static_assert(int(ResultColumn::Relative) == ResultsModel::kRelative);
}  // namespace

ResultsModel::ResultsModel(ResultStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {
  for (int i = 0; i <= kStatusAborted; ++i) icons_.push_back(StatusIcon(i));
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

int ResultsModel::columnWidth(int column) {
  static const int widths[kColumnCount] = {25, 60, 60, 60, 75, 60, 250, 50, 60};
  return column >= 0 && column < kColumnCount ? widths[column] : 60;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const headings[kColumnCount] = {"",      "User#",    "Itr#", "Msg#", "Time",
                                                     "Error", "Response", "Seq.", "Rel"};
  return section >= 0 && section < kColumnCount ? QString(headings[section]) : QVariant();
}

ResultsModel::CachedRow* ResultsModel::cached(int position) const {
  if (position < cacheFirst_ || position >= cacheFirst_ + int(cache_.size())) {
    cacheFirst_ = std::max(0, position - kCacheWindow / 4);
    std::vector<ResultRow> rows =
        store_.shownRows(static_cast<std::size_t>(cacheFirst_), kCacheWindow);
    cache_.clear();
    cache_.reserve(rows.size());
    for (ResultRow& row : rows) cache_.push_back({std::move(row), std::nullopt});
  }
  const int offset = position - cacheFirst_;
  return offset >= 0 && offset < int(cache_.size()) ? &cache_[offset] : nullptr;
}

ResultRow ResultsModel::row(int position) const {
  const CachedRow* r = cached(position);
  return r ? r->row : ResultRow{};
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shownRows_) return {};
  CachedRow* r = cached(index.row());
  if (!r) return {};
  if (role == Qt::DecorationRole && index.column() == kIcon) {
    return icons_[static_cast<std::size_t>(std::clamp(r->row.icon(), 0, int(kStatusAborted)))];
  }
  if (role == Qt::ToolTipRole && index.column() == kResponse) {
    // The whole response, for one wider than its column; a very long one up to a screenful.
    const std::string& response = r->row.record.response;
    if (response.empty()) return {};
    QString tip =
        Text(response.size() > kLongestToolTip ? response.substr(0, kLongestToolTip) : response);
    if (response.size() > kLongestToolTip) tip += QStringLiteral("…");
    return tip;
  }
  if (role != Qt::DisplayRole) return {};
  // The texts of a row are made once, when the first of its cells is shown.
  if (!r->text) r->text = TextOf(r->row);
  const ResultRowText& text = *r->text;
  switch (index.column()) {
    case kUser:
      return Text(text.user);
    case kIteration:
      return Text(text.iteration);
    case kMessage:
      return Text(text.messageNumber);
    case kTime:
      return Text(text.time);
    case kError:
      return Text(text.error);
    case kResponse:
      return Text(text.response);
    case kSequence:
      return Text(text.sequence);
    case kRelative:
      return Text(text.relative);
    default:
      return {};
  }
}

void ResultsModel::takeNewRows() {
  const int total = static_cast<int>(std::min<std::size_t>(store_.shownSize(), INT_MAX));
  if (total <= shownRows_) return;
  beginInsertRows({}, shownRows_, total - 1);
  shownRows_ = total;
  cache_.clear();
  endInsertRows();
}

void ResultsModel::refresh(int first, int last) {
  cache_.clear();
  if (shownRows_ == 0) return;
  first = std::clamp(first, 0, shownRows_ - 1);
  last = std::clamp(last, first, shownRows_ - 1);
  emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

void ResultsModel::reset() {
  beginResetModel();
  cache_.clear();
  shownRows_ = static_cast<int>(std::min<std::size_t>(store_.shownSize(), INT_MAX));
  endResetModel();
}

void ResultsModel::setFilter(RowFilter filter) {
  store_.setFilter(std::move(filter));
  reset();
}

void ResultsModel::sortBy(int column, bool descending) {
  if (column < 0 || column >= kColumnCount) return;
  store_.sortBy(static_cast<ResultColumn>(column), descending);
  reset();
}

}  // namespace corvane::ui
