#include "ui/ResultsModel.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "ui/StatusIcons.h"

namespace corvane::ui {

namespace {
// Rows fetched together when the view asks for one that is not at hand: a screenful and more.
constexpr int kCacheWindow = 256;

QString Text(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
}  // namespace

double LeadingDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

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

const ResultRow* ResultsModel::cached(int position) const {
  if (position < cacheFirst_ || position >= cacheFirst_ + int(cache_.size())) {
    cacheFirst_ = std::max(0, position - kCacheWindow / 4);
    cache_ = store_.rows(static_cast<std::size_t>(cacheFirst_), kCacheWindow);
  }
  const int offset = position - cacheFirst_;
  return offset >= 0 && offset < int(cache_.size()) ? &cache_[offset] : nullptr;
}

ResultRow ResultsModel::row(int position) const {
  const ResultRow* r = cached(position);
  return r ? *r : ResultRow{};
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shownRows_) return {};
  const ResultRow* r = cached(index.row());
  if (!r) return {};
  if (role == Qt::DecorationRole && index.column() == kIcon) {
    return icons_[static_cast<std::size_t>(std::clamp(r->icon(), 0, int(kStatusAborted)))];
  }
  if (role != Qt::DisplayRole) return {};
  const ResultRecord& rec = r->record;
  switch (index.column()) {
    case kUser: return QString::number(r->user);
    case kIteration: return QString::number(r->iteration);
    case kMessage: return Text(r->queueNumber);
    case kTime: return Text(rec.responseTime);
    case kError: return Text(rec.errorCode);
    case kResponse: return Text(rec.response);
    case kSequence: return Text(rec.sequence);
    case kRelative: return Text(rec.relativeTime);
    default: return {};
  }
}

void ResultsModel::takeNewRows() {
  const int total = static_cast<int>(store_.size());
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
  shownRows_ = static_cast<int>(store_.size());
  endResetModel();
}

void ResultsModel::sortBy(int column, bool descending) {
  const std::size_t count = store_.size();
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  const bool numeric = column == kIcon || column == kUser || column == kIteration ||
                       column == kMessage || column == kTime || column == kSequence;
  // The keys are taken once, so the sort compares numbers or texts, never cells.
  if (numeric) {
    // Keys sit beside their row numbers so the sort walks one array.
    std::vector<std::pair<double, int>> keyed(count);
    store_.visitRows([&](std::size_t k, const ResultRow& r) {
      double key;
      switch (column) {
        case kIcon: key = r.icon(); break;
        case kUser: key = r.user; break;
        case kIteration: key = r.iteration; break;
        case kMessage: key = LeadingDouble(r.queueNumber); break;
        case kTime: key = LeadingDouble(r.record.responseTime); break;
        default: key = LeadingDouble(r.record.sequence); break;
      }
      keyed[k] = {key, static_cast<int>(k)};
    });
    if (descending) {
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
    } else {
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].second;
  } else {
    std::vector<const std::string*> keys(count);
    store_.visitRows([&](std::size_t k, const ResultRow& r) {
      keys[k] = column == kError      ? &r.record.errorCode
                : column == kResponse ? &r.record.response
                                      : &r.record.relativeTime;
    });
    // The texts are compared in place: no run is writing while the list is sorted.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return descending ? *keys[a] > *keys[b] : *keys[a] < *keys[b];
    });
  }
  store_.reorder(order);
  reset();
}

}  // namespace corvane::ui
