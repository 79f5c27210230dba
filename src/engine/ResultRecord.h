// One request of a run as the results list shows it.
#pragma once

#include <string>

namespace corvane {

// Status of a record, also the index of its row's icon. Aborted exists only on rows: the end
// of an aborted run marks rows that were still queued or in flight.
enum ResultStatus : int {
  kStatusSent = 0,
  kStatusAnsweredError = 1,
  kStatusAnsweredOk = 2,
  kStatusQueued = 3,
  kStatusAborted = 4,
};

// What a virtual user writes for one request.
struct ResultRecord {
  int status = kStatusQueued;
  std::string responseTime;   // "%5.3f S"
  std::string errorCode;      // three characters, "000", or empty
  std::string response;       // the response text without its length field
  std::string sequence;       // order in which the run recorded its responses, from 1
  std::string messageNumber;  // queue "#" of the request, set when it is sent
  std::string relativeTime;   // "%M:%S" since the run started
};

// A results row: the columns fixed when the row is created, and its record.
struct ResultRow {
  int user = 0;
  int iteration = 0;
  std::string queueNumber;  // the queue row's "#" text when the run was built
  bool aborted = false;     // shown with the aborted icon
  ResultRecord record;

  int icon() const { return aborted ? kStatusAborted : record.status; }
};

}  // namespace corvane
