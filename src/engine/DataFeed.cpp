#include "engine/DataFeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace corvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line of the file as CSV sees it: a quoted field may carry it over several lines.
struct Record {
  std::vector<std::string> fields;
  std::size_t line = 0;  // where it begins
  bool blank = false;    // nothing on the line at all (a lone "" is an empty value, not blank)
};

std::string Where(const std::string& file, std::size_t line) {
  return "the data file " + file + ", line " + std::to_string(line);
}

std::string CountText(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string list;
  for (const std::string& column : columns) {
    if (!list.empty()) list += ", ";
    list += column;
  }
  return list;
}

// Cuts CSV text into records; on a quote that is never closed, or text after a closing quote,
// `error` says where and the records are incomplete.
std::vector<Record> ReadRecords(std::string_view text, const std::string& file,
                                std::string& error) {
  std::vector<Record> records;
  std::size_t at = 0;
  std::size_t line = 1;
  const auto lineEndAt = [&](std::size_t i) {
    return text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
  };
  while (at < text.size()) {
    Record record;
    record.line = line;
    bool anyQuoted = false;
    for (;;) {
      std::string field;
      if (at < text.size() && text[at] == '"') {
        anyQuoted = true;
        const std::size_t opened = line;
        ++at;
        for (;;) {
          const std::size_t quote = text.find('"', at);
          if (quote == std::string_view::npos) {
            error = Where(file, opened) + ": a quoted value begins here and its closing quote " +
                    "never comes";
            return records;
          }
          const std::string_view part = text.substr(at, quote - at);
          line += static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
          field.append(part);
          at = quote + 1;
          if (at < text.size() && text[at] == '"') {  // a quote written twice is one quote
            field += '"';
            ++at;
            continue;
          }
          break;
        }
        if (at < text.size() && text[at] != ',' && !lineEndAt(at)) {
          error = Where(file, line) +
                  ": text follows the closing quote of a value; a quote inside a quoted value "
                  "is written twice (\"\")";
          return records;
        }
      } else {
        // Quotes inside an unquoted value are kept as they are, as spreadsheets read them.
        const std::size_t end = std::min(text.find_first_of(",\n", at), text.size());
        std::string_view part = text.substr(at, end - at);
        if ((end == text.size() || text[end] == '\n') && !part.empty() && part.back() == '\r') {
          part.remove_suffix(1);
        }
        field.assign(part);
        at = end;
      }
      record.fields.push_back(std::move(field));
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size()) {
        at += text[at] == '\r' ? 2 : 1;
        ++line;
      }
      break;
    }
    record.blank = !anyQuoted && record.fields.size() == 1 && record.fields[0].empty();
    records.push_back(std::move(record));
  }
  return records;
}

// splitmix64: small, fast and good enough to pick rows; a user's whole generator is one word.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A uniform draw from [0, n), n > 0: the high word of a 64 x 64 bit product, with the few
// draws that would favour some rows thrown back (Lemire's method), and no division on the
// usual path.
std::size_t UniformBelow(std::uint64_t& state, std::uint64_t n) {
  __extension__ using Wide = unsigned __int128;
  Wide product = static_cast<Wide>(NextRandom(state)) * n;
  auto low = static_cast<std::uint64_t>(product);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      product = static_cast<Wide>(NextRandom(state)) * n;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::size_t>(product >> 64);
}

}  // namespace

LoadedDataTable ParseDataTable(std::string_view text, std::string_view name) {
  LoadedDataTable loaded;
  const std::string file(name);
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<Record> records = ReadRecords(text, file, loaded.error);
  if (!loaded.error.empty()) return loaded;
  while (!records.empty() && records.back().blank) records.pop_back();
  if (records.empty()) {
    loaded.error = "the data file " + file + " is empty: its first line must name the columns";
    return loaded;
  }

  DataTable table;
  table.name = file;
  table.columns = std::move(records.front().fields);
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const std::string& column = table.columns[c];
    if (column.empty()) {
      loaded.error =
          Where(file, records.front().line) + ": column " + std::to_string(c + 1) + " has no name";
      return loaded;
    }
    const auto [earlier, added] = seen.emplace(column, c);
    if (!added) {
      loaded.error = Where(file, records.front().line) + ": the column " + column +
                     " is named twice (columns " + std::to_string(earlier->second + 1) + " and " +
                     std::to_string(c + 1) + ")";
      return loaded;
    }
  }
  if (records.size() == 1) {
    loaded.error = "the data file " + file + " has no rows under its header";
    return loaded;
  }

  table.rows.reserve(records.size() - 1);
  table.lines.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    Record& record = records[r];
    if (record.fields.size() != table.columns.size()) {
      const std::string header = CountText(table.columns.size(), "column", "columns");
      loaded.error = Where(file, record.line) +
                     (record.blank ? " is blank, but the header names " + header
                                   : " has " + CountText(record.fields.size(), "value", "values") +
                                         ", but the header names " + header);
      return loaded;
    }
    table.rows.push_back(std::move(record.fields));
    table.lines.push_back(record.line);
  }
  loaded.table = std::move(table);
  return loaded;
}

LoadedDataTable LoadDataTable(const std::string& path) {
  const auto failed = [&](int error) {
    LoadedDataTable loaded;
    loaded.error = "cannot read the data file " + path + ": " + std::strerror(error);
    return loaded;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ParseDataTable(text, path);
}

DataCursor StartDataCursor(std::uint64_t userNumber, std::uint64_t runSeed) {
  // Mixed twice, so that neighbouring users and neighbouring seeds start far apart.
  std::uint64_t user = userNumber;
  std::uint64_t seed = runSeed ^ NextRandom(user);
  DataCursor cursor;
  cursor.random = NextRandom(seed);
  return cursor;
}

PreparedDataFeed PrepareDataFeed(const std::vector<QueuedRequest>& queue,
                                 std::optional<DataTable> table, DataOrder order, bool wrap) {
  PreparedDataFeed prepared;
  std::unique_ptr<DataFeed> feed(new DataFeed);
  feed->order_ = order;
  feed->wrap_ = wrap;

  std::unordered_map<std::string_view, std::size_t> columnOf;
  if (table) {
    for (std::size_t c = 0; c < table->columns.size(); ++c) columnOf.emplace(table->columns[c], c);
  }
  std::vector<bool> used(table ? table->columns.size() : 0, false);
  feed->templates_.reserve(queue.size());
  for (const QueuedRequest& request : queue) {
    const std::string_view text = request.message;
    DataFeed::Template shape;
    shape.firstPiece = feed->pieces_.size();
    const auto addPiece = [&](std::string_view literal, std::size_t column) {
      feed->pieces_.push_back(DataFeed::Piece{feed->text_.size(), literal.size(), column});
      feed->text_.append(literal);
      ++shape.pieceCount;
    };
    std::size_t literalFrom = 0;
    std::size_t from = 0;
    for (;;) {
      std::size_t open = text.find("${", from);
      if (open == std::string_view::npos) break;
      const std::size_t close = text.find('}', open + 2);
      if (close == std::string_view::npos) break;  // an unclosed "${" and all after it are text
      // Of "${A ${B}", the placeholder is ${B}: the "${" nearest the "}".
      open = text.rfind("${", close - 2);
      from = close + 1;
      if (close == open + 2) continue;  // "${}" names nothing: text
      const std::string_view name = text.substr(open + 2, close - open - 2);
      const std::string uses =
          "request #" + std::to_string(request.number) + " uses ${" + std::string(name) + "}";
      if (!table) {
        prepared.error = uses + ", but the run has no data file";
        return prepared;
      }
      const auto found = columnOf.find(name);
      if (found == columnOf.end()) {
        prepared.error = uses + ", but " + table->name + " has no column " + std::string(name) +
                         "; its columns are: " + ColumnList(table->columns);
        return prepared;
      }
      if (table->rows.empty()) {
        prepared.error = uses + ", but " + table->name + " has no rows";
        return prepared;
      }
      addPiece(text.substr(literalFrom, open - literalFrom), found->second);
      used[found->second] = true;
      ++shape.columns;
      literalFrom = from;
    }
    addPiece(text.substr(literalFrom), DataFeed::kNone);
    if (shape.columns > 0) ++feed->usingRequests_;
    feed->templates_.push_back(shape);
  }

  if (table) {
    // Only the columns that requests use must be fit to send; the others never reach a frame.
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
      const std::vector<std::string>& row = table->rows[r];
      if (row.size() != table->columns.size()) {
        prepared.error = Where(table->name, table->lineOf(r)) + " has " +
                         CountText(row.size(), "value", "values") + ", but the header names " +
                         CountText(table->columns.size(), "column", "columns");
        return prepared;
      }
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (used[c] && row[c].find('|') != std::string::npos) {
          prepared.error = Where(table->name, table->lineOf(r)) + ", column " + table->columns[c] +
                           ": the value holds \"|\", which would change the elements of the "
                           "requests it fills; take the \"|\" out of the value";
          return prepared;
        }
      }
    }
    feed->rows_ = std::move(table->rows);
    feed->fileName_ = std::move(table->name);
  }
  prepared.feed = std::move(feed);
  return prepared;
}

std::optional<std::size_t> DataFeed::nextRow(DataCursor& cursor) {
  const std::size_t count = rows_.size();
  if (count == 0) return std::nullopt;
  switch (order_) {
    case DataOrder::Shared: {
      // This process's share of the rows: part, part + parts, part + 2 parts, ...
      const std::uint64_t mine = part_ < count ? (count - part_ + parts_ - 1) / parts_ : 0;
      if (mine == 0) return std::nullopt;
      // Only that every number is handed out once matters, not the order of other memory.
      std::uint64_t taken = shared_.fetch_add(1, std::memory_order_relaxed);
      if (taken >= mine) {
        if (!wrap_) return std::nullopt;
        taken %= mine;
      }
      return static_cast<std::size_t>(part_ + taken * parts_);
    }
    case DataOrder::PerUser:
      if (cursor.next >= count) {
        if (!wrap_) return std::nullopt;
        cursor.next = 0;
      }
      return cursor.next++;
    case DataOrder::Random:
      return UniformBelow(cursor.random, count);
  }
  return std::nullopt;
}

void DataFeed::fill(std::size_t queueIndex, std::size_t row, std::string& out) const {
  const Template& shape = templates_[queueIndex];
  out.clear();
  for (std::size_t p = shape.firstPiece; p < shape.firstPiece + shape.pieceCount; ++p) {
    const Piece& piece = pieces_[p];
    out.append(text_, piece.offset, piece.length);
    if (piece.column != kNone) out.append(rows_[row][piece.column]);
  }
}

std::string DataFeed::exhaustedText() const {
  std::string text = "the data file " + fileName_ + " ran out of rows after " +
                     CountText(rows_.size(), "row", "rows");
  // The random order never runs out: only the other two come here.
  text += order_ == DataOrder::PerUser
              ? " (each user takes every row in turn); each user stopped there"
              : " (shared by every user); the run stopped there";
  return text + "; ask for wrapping to start them again";
}

}  // namespace corvane
