// One data element of a request or response as the message editor holds it. Only the key and
// the value belong to the message text; the other three fields come from the mapping database
// when elements are imported and live only as long as the editor window that shows them.
#pragma once

#include <string>

namespace corvane {

struct ElementRow {
  std::string key;            // column "Key"
  std::string value;          // column "Value"
  std::string required_flag;  // column "Req": the database's required flag, such as "Y"
  std::string elem_length;    // column "Len": the database's element length as decimal text
  std::string name_re;        // column "name_re": the database's name of the element

  bool operator==(const ElementRow&) const = default;
};

}  // namespace corvane
