// A row of the request queue as the engine, the file formats and the windows all see it.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct QueuedRequest {
  bool checked = true;
  int number = 0;       // the "#" column: the row's position in the queue, from 1
  std::string message;  // the "Message" column, sent unchanged

  // The request type: the message text up to its first "|" ("RATE" of "RATE|CARRIER|ACME|").
  std::string_view type() const {
    const std::string_view text(message);
    return text.substr(0, text.find('|'));
  }
};

}  // namespace corvane
