// One emulated client: a fixed list of requests sent over one connected socket, one exchange at
// a time, each recorded in its run's sink and statistics. The user is a state machine on an
// event loop: it waits for its socket and for its pauses by returning to the loop, so that
// thousands of users share a few threads. What it does on the wire is what a client with a
// thread of its own would do: CONNECT first, the requests in queue order with the three pauses
// of every exchange, DISCONNECT last.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/DataFeed.h"
#include "engine/EventLoop.h"
#include "engine/ResultSink.h"
#include "protocol/Connection.h"

namespace corvane {

class Run;

class VirtualUser final : public EventLoop::Client {
 public:
  // `socket` belongs to the run's socket list; the user never closes it. `shard` is the share
  // of the statistics the user records into (its loop's).
  VirtualUser(Run& run, int shard, int socket, UserRows rows);

  // Open model: whether the user waits for an arrival; and hands it one, request
  // `queueIndex` of pass `pass` (from 1), whose intended start was `intended`. False when the
  // user could not take it: it is not free, or the data file ran out of rows.
  bool free() const { return step_ == Step::Idle; }
  bool serve(std::size_t queueIndex, int pass, std::chrono::steady_clock::time_point intended);
  // Open model: the schedule has ended; a free user disconnects and ends.
  void scheduleOver();

  void onStart(EventLoop& loop) override;
  void onReady(std::uint32_t events) override;
  void onTimer() override;
  void onStop() override;

 private:
  using Clock = std::chrono::steady_clock;

  // Where the user is in its list. Each wait is the loop's: for the socket (sending, a reply,
  // a length field, a body) or for the timer (a pause).
  enum class Step : std::uint8_t {
    Starting,
    ControlSend,       // a CONNECT or DISCONNECT frame is being sent
    ControlReply,      // its reply is awaited
    RequestSend,       // a request frame is being sent
    PauseAfterSend,    // the three pauses of the exchange
    LengthField,       // the response's length field is awaited
    PauseAfterLength,  //
    Body,              // the rest of the response is awaited
    PauseAfterBody,    //
    Thinking,          // think time or pacing before the next request (a timer)
    Idle,              // open model: waiting for the schedule to hand it a request
    Ended,
  };
  // What the bytes that arrive are taken as.
  enum class Frame : std::uint8_t {
    None,     // nothing is expected: whatever arrives belongs to no request
    Control,  // a control reply: 4-digit length, body discarded
    Request,  // a response: 8-digit length, body kept
  };

  // The list, request by request: what comes next (a request, a think time, waiting for an
  // arrival, or DISCONNECT), and sending the request of row item_.
  void nextRequest();
  void sendRequest();
  // DISCONNECT when the list ran its course, then the end.
  void finishList();
  // The text request `queueIndex` goes out with: the queue's, or its placeholders filled from
  // the next row of the data file. False when the data file has no row left for it.
  bool prepareMessage(std::size_t queueIndex);
  // The pause before the next request: think time, and pacing at an iteration's start.
  Clock::duration delayBefore(std::size_t queueIndex);
  bool timeUp() const;
  // Counts the user once among those whose connection is ready (or who ended before).
  void noteReady();
  void beginControl(bool connect);
  void controlEnded(ControlResult result);
  void sendSome();
  void sent();
  void beginPause(Step pause);
  void pauseOver();
  // Looks at what has arrived for the step that waits for it: goes on when it is there, ends
  // the user when the connection broke, else waits for more (until the exchange's deadline).
  void checkArrived();
  void answered();
  void timedOut();
  void broken();
  void end();

  // Reads what the socket holds into the frame being received.
  void readAvailable();
  void take(const char* data, std::size_t size, const std::optional<std::int64_t>& arrivedWall);
  void expect(Frame frame);
  bool frameComplete() const;
  bool lengthComplete() const;
  void waitForSocket();

  void record(std::size_t item, bool ok, std::string_view code, std::string response,
              std::int64_t micros, std::int64_t serverMicros, Clock::time_point when);

  Run& run_;
  EventLoop* loop_ = nullptr;
  const int shard_;
  const int fd_;
  UserRows rows_;         // all of the user's rows, or the row of the request in flight
  const bool dynamic_;    // rows are made one request at a time (a duration or a rate)
  const bool open_;       // requests come from the run's arrival schedule
  std::size_t item_ = 0;  // the request being sent, or the first not sent
  int iteration_ = 1;     // a duration run's next request: its iteration and queue place
  std::size_t nextQueue_ = 0;
  bool sentAny_ = false;  // a request has been sent: think time comes before the next
  bool waited_ = false;   // the think time before the next request has been taken
  bool readyNoted_ = false;
  Clock::time_point iterationBegun_{};
  std::optional<Clock::time_point> intended_;  // open model: the request's intended start
  std::string_view message_;                   // the text of the request in flight
  std::string filled_;                         // its text with the data filled in
  std::uint64_t random_;                       // for think times
  DataCursor cursor_;                          // the user's place in the data file
  Step step_ = Step::Starting;
  bool connecting_ = false;    // the control exchange is CONNECT (else DISCONNECT)
  bool inFlight_ = false;      // the user ended with item_ sent and unanswered
  bool endedEarly_ = false;    // the user ended on an error of its own (a row recorded it)
  bool writeWatched_ = false;  // the loop looks for room to write
  bool peerGone_ = false;      // the connection closed or failed: nothing more will arrive
  bool drained_ = true;        // the socket held nothing more when it was last read
  bool sendFailed_ = false;    // shows as the failed read that follows, as on any broken link

  // The exchange in progress.
  Clock::time_point t0_{};                     // just before the send: the row's time starts
  std::optional<Clock::time_point> deadline_;  // for the server; every pause moves it on
  Clock::time_point pauseBegun_{};
  Clock::duration pauses_{};
  std::int64_t lastSendWall_ = 0;  // when the send call that took the last bytes began
  std::size_t sentBytes_ = 0;
  char header_[8] = {};

  // The frame being received.
  Frame frame_ = Frame::None;
  char lengthField_[8] = {};
  std::size_t lengthHave_ = 0;
  std::size_t declared_ = 0;
  std::size_t bodyHave_ = 0;  // bytes of the body received (a control reply's are not kept)
  bool bodyDone_ = false;
  std::string body_;
  std::optional<std::int64_t> arrivedWall_;  // when the frame's last piece arrived, wall clock
  std::int64_t serverMicros_ = -1;           // of the response, once it is complete
  std::string unexpected_;  // bytes that arrived after the frame, which no request asked for
};

}  // namespace corvane
