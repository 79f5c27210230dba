// One request of a run as numbers: what a virtual user records and what the results list, the
// files and the statistics read. Texts are made from it only where people or files see them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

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

// The error code of a response as its characters: three, fewer where the response ends early,
// or none.
class ErrorCode {
 public:
  ErrorCode() = default;
  explicit ErrorCode(std::string_view code) {
    length_ = static_cast<std::uint8_t>(code.size() < 3 ? code.size() : 3);
    for (std::uint8_t i = 0; i < length_; ++i) chars_[i] = code[i];
  }
  std::string_view view() const { return {chars_, length_}; }
  std::string str() const { return std::string(view()); }
  bool empty() const { return length_ == 0; }

  friend bool operator==(const ErrorCode& a, const ErrorCode& b) { return a.view() == b.view(); }
  friend bool operator==(const ErrorCode& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ErrorCode& code) {
    return out << code.view();
  }

 private:
  char chars_[3] = {};
  std::uint8_t length_ = 0;
};

// Error codes the tester gives rows itself. Letters, so that they never meet a server's digits.
inline constexpr std::string_view kOutOfStepCode = "OOS";  // the server sent what nobody asked for
inline constexpr std::string_view kTimedOutCode = "TMO";   // no answer within the time limit

// What a virtual user writes for one request.
struct ResultRecord {
  int status = kStatusQueued;
  std::int64_t responseMicros =
      -1;  // elapsed time of the exchange on a steady clock; -1 until answered
  ErrorCode errorCode;
  std::string response;   // the response text without its length field
  int sequence = 0;       // order in which the run recorded its responses, from 1; 0 until answered
  int messageNumber = 0;  // queue "#" of the request, set when it is sent; 0 until then
  std::int32_t relativeSeconds = -1;  // wall-clock seconds since the run started; -1 until answered

  bool answered() const { return status == kStatusAnsweredOk || status == kStatusAnsweredError; }
};

// A results row: the columns fixed when the row is created, and its record.
struct ResultRow {
  int user = 0;
  int iteration = 0;
  int queueNumber = 0;   // the queue row's "#" when the run was built
  bool aborted = false;  // shown with the aborted icon
  ResultRecord record;

  int icon() const { return aborted ? kStatusAborted : record.status; }
};

}  // namespace corvane
