// Data-driven requests: a CSV data file whose columns fill the ${COLUMN} placeholders of the
// queue's requests, one row for each request that has placeholders. The table is read and the
// queue checked against it before a run starts, so that every mistake is reported then; during
// the run users only take rows and fill texts, which costs no lock and no allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/LoadProfile.h"
#include "engine/QueuedRequest.h"

namespace corvane {

// A data file: the column names of its header and the rows under it, each with one value for
// every column.
struct DataTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // The file as messages name it (the path it was loaded from).
  std::string name;
  // The line of the file on which each row begins (a quoted value may span lines); when it is
  // missing, messages count rows from line 2.
  std::vector<std::size_t> lines;

  // The file's line on which row `row` begins.
  std::size_t lineOf(std::size_t row) const { return row < lines.size() ? lines[row] : row + 2; }
};

struct LoadedDataTable {
  std::optional<DataTable> table;
  std::string error;  // why there is no table: names the file and, where it can, the line
};

// Reads a data file. The first line names the columns; fields are separated by commas and may
// be quoted as spreadsheets write them ("a ""quoted"" word"), and a quoted field may hold commas
// and line breaks. Lines end in LF or CR LF, the last one may have no line end, blank lines at the
// end are left out and a UTF-8 byte order mark at the start is skipped. The file must have at least
// one row, every row as many fields as the header has columns, and every column a name of its
// own.
LoadedDataTable LoadDataTable(const std::string& path);
// The same, for text that is already in memory; `name` is what messages call it.
LoadedDataTable ParseDataTable(std::string_view text, std::string_view name);

// One user's place in the data file: the user keeps it and no other thread touches it.
struct DataCursor {
  std::size_t next = 0;      // per-user order: the row the user takes next
  std::uint64_t random = 0;  // random order: the state of the user's generator
};

// The cursor a user starts with. The random order draws from the user's number and the run's
// seed alone, so that a run repeated with the same seed gives every user the same rows.
DataCursor StartDataCursor(std::uint64_t userNumber, std::uint64_t runSeed);

class DataFeed;
struct PreparedDataFeed {
  std::unique_ptr<DataFeed> feed;
  std::string error;  // why the run cannot start: names the request, the column or the line
};

// Cuts every request of the queue into pieces and checks it against the data file (nothing
// when the run has none): every ${NAME} must name a column exactly, and no value of a column
// that a request uses may hold "|", which would change the request's elements. A "${" that no
// "}" closes, and "${}", are text like any other; of "${A ${B}" only "${B}" is a placeholder.
// A data file that no request uses is allowed.
PreparedDataFeed PrepareDataFeed(const std::vector<QueuedRequest>& queue,
                                 std::optional<DataTable> table, DataOrder order, bool wrap);

// The queue prepared against a data file: which requests take a row, and each request's text
// cut into literal pieces and the columns that go between them. One feed serves one run; its
// users share it across threads.
class DataFeed {
 public:
  // Whether the request at `queueIndex` has placeholders, so takes a row.
  bool uses(std::size_t queueIndex) const { return templates_[queueIndex].columns > 0; }

  // The row for a user's next request that uses the data, or nothing when the rows have run
  // out (never with wrapping or the random order): the user then ends, and exhaustedText() says
  // why; nothing too when the run has no data file. Safe to call from any number of threads at
  // once, each with its own cursor.
  std::optional<std::size_t> nextRow(DataCursor& cursor);

  // Writes the text of the request at `queueIndex` into `out`, every placeholder replaced with
  // its column's value in `row` (any row for a request that uses none). `out` keeps its
  // capacity, so that a user that fills into the same string allocates only while it grows.
  void fill(std::size_t queueIndex, std::size_t row, std::string& out) const;

  // A run spread over `parts` processes: in the shared order, process `part` takes rows part,
  // part + parts, part + 2 parts, ..., so that no two processes send the same row. Before the
  // run starts.
  void partition(std::size_t part, std::size_t parts) {
    part_ = part;
    parts_ = parts == 0 ? 1 : parts;
  }

  // Whether any request uses the data file.
  bool anyUses() const { return usingRequests_ > 0; }
  std::size_t rowCount() const { return rows_.size(); }
  // What a user that got no row reports: the file, how many rows it had and how they were
  // taken, and that wrapping would start them again. (The random order never runs out.)
  std::string exhaustedText() const;

 private:
  friend PreparedDataFeed PrepareDataFeed(const std::vector<QueuedRequest>& queue,
                                          std::optional<DataTable> table, DataOrder order,
                                          bool wrap);
  DataFeed() = default;

  // Literal text up to a placeholder, then the placeholder's column (kNone after the last
  // literal piece).
  struct Piece {
    std::size_t offset = 0;  // into text_
    std::size_t length = 0;
    std::size_t column = kNone;
  };
  struct Template {
    std::size_t firstPiece = 0;  // into pieces_
    std::size_t pieceCount = 0;
    std::size_t columns = 0;  // placeholders in the request
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string text_;  // every request's literal pieces, one after another
  std::vector<Piece> pieces_;
  std::vector<Template> templates_;  // one for each request of the queue, in its order
  std::size_t usingRequests_ = 0;
  std::vector<std::vector<std::string>> rows_;
  std::string fileName_;
  DataOrder order_ = DataOrder::Shared;
  bool wrap_ = false;
  std::atomic<std::uint64_t> shared_{0};  // shared order: rows handed out so far
  std::size_t part_ = 0;
  std::size_t parts_ = 1;
};

}  // namespace corvane
