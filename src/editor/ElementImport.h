// Building a request's element list from the rows of the mapping database's di_map table, and
// collecting the carrier and request-type names that the import window offers. Plain C++: the
// window and the recordset feed it rows, so the rules can be checked without a database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/MessageText.h"

namespace corvane {

// The values of di_map's element_type_flag that the import reads.
enum class ElementLevel : int { Request = 1, Package = 2, Item = 5 };

// One row of di_map as the recordset delivers it. Text columns that hold NULL arrive empty; a
// NULL element length has no value.
struct DiMapRow {
  int di_map_id = 0;
  int element_type_flag = 0;
  std::string carrier;
  std::string request_type;
  std::string name_re;
  std::string name_di;
  std::optional<int> elem_length;
  std::string required_flag;
};

// The escape character of the carrier pattern; the recordset declares it with ESCAPE.
inline constexpr char kLikeEscape = '!';

// The LIKE pattern that selects every stored carrier ending with the chosen one: "%" followed by
// the carrier, whose own "%", "_", "[" and escape characters are escaped so that they match only
// themselves (with ESCAPE '!'). 'ACME' thus matches 'ACME' and 'XACME' but not 'ACME2', and
// 'AC_E' matches no 'ACME'.
std::string CarrierPattern(const std::string& carrier);

// The element's key: name_di when it is not empty, otherwise name_re.
std::string ElementKey(const DiMapRow& row);

// Appends the two rows that open every imported request: CARRIER with the chosen carrier as typed,
// then an empty SERVICE.
void AppendCarrierAndService(std::vector<ElementRow>& list, const std::string& carrier);

// Appends the request-level rows in the order given. A key that is exactly "PKGCNT" takes the
// package count as its value and "ITMCNT" the item count; every other value is empty.
void AppendRequestLevel(std::vector<ElementRow>& list, const std::vector<DiMapRow>& rows,
                        unsigned packageCount, unsigned itemCount);

// Appends the rows `count` times, numbered from 1: all rows for number 1, then all for 2, and so
// on, each key followed by "-<n>" (packages) or "-I<n>" (items). Values are empty.
void AppendRepeated(std::vector<ElementRow>& list, const std::vector<DiMapRow>& rows,
                    ElementLevel level, unsigned count);

// The distinct names for the carrier and request-type lists, in the order first met. Names are
// trimmed of white space at both ends; empty names are dropped; a name equal to one already
// listed, compared without regard to (ASCII) case, is dropped too.
class DistinctNames {
 public:
  // True when the name was added.
  bool add(const std::string& name);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> folded_;
};

// White space (space, tab, CR, LF, VT, FF) removed from both ends.
std::string TrimWhiteSpace(const std::string& text);

}  // namespace corvane
