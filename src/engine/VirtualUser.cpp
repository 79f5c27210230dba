#include "engine/VirtualUser.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "engine/ArrivalClock.h"
#include "engine/DataFeed.h"
#include "engine/Run.h"
#include "protocol/Connection.h"
#include "protocol/WireFrame.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t MicrosBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// The random data order draws the same rows for the same user in every run.
constexpr std::uint64_t kDataSeed = 1;

std::string OutOfStepText() {
  return "(protocol error: the server sent data that no request asked for, so its answers no "
         "longer match the requests; this user stopped here)";
}

std::string TimedOutText(int limitMs) {
  return "(no answer within the exchange time limit of " + std::to_string(limitMs) +
         " ms; this user stopped here)";
}

std::string ConnectTimedOutText(int limitMs) {
  return "(no reply to CONNECT within the exchange time limit of " + std::to_string(limitMs) +
         " ms; this user stopped before sending anything)";
}

}  // namespace

VirtualUser::VirtualUser(Run& run, int shard, int socket, UserRows rows)
    : run_(run),
      shard_(shard),
      fd_(socket),
      rows_(std::move(rows)),
      dynamic_(run.dynamicRows()),
      open_(run.plan().load.openModel()),
      random_(0x9E3779B97F4A7C15ull ^
              (static_cast<std::uint64_t>(rows_.user) * 0xBF58476D1CE4E5B9ull)),
      cursor_(StartDataCursor(static_cast<std::uint64_t>(rows_.user), kDataSeed)) {}

void VirtualUser::onStart(EventLoop& loop) {
  loop_ = &loop;
  // A socket the loop cannot watch is as good as broken: the first wait for it fails.
  if (!loop.watch(fd_, *this)) peerGone_ = true;
  if (run_.plan().settings.prefixConnect &&
      !run_.state().abortRequested.load(std::memory_order_acquire)) {
    beginControl(true);
  } else {
    nextRequest();
  }
}

void VirtualUser::onReady(std::uint32_t events) {
  if (step_ == Step::Ended) return;
  if ((step_ == Step::ControlSend || step_ == Step::RequestSend) &&
      (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
    sendSome();
    if (step_ == Step::Ended) return;
  }
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    drained_ = false;
    readAvailable();
    // A free user whose connection ended can take no more arrivals.
    if (step_ == Step::Idle && peerGone_) {
      broken();
      return;
    }
    checkArrived();
  }
}

void VirtualUser::onTimer() {
  switch (step_) {
    case Step::PauseAfterSend:
    case Step::PauseAfterLength:
    case Step::PauseAfterBody:
      pauseOver();
      return;
    case Step::ControlSend:
    case Step::ControlReply:
      controlEnded(ControlResult::TimedOut);
      return;
    case Step::RequestSend:
    case Step::LengthField:
    case Step::Body:
      timedOut();
      return;
    case Step::Thinking:
      waited_ = true;
      nextRequest();
      return;
    case Step::Starting:
    case Step::Idle:
    case Step::Ended:
      return;
  }
}

void VirtualUser::onStop() {
  if (step_ == Step::Thinking) {
    loop_->cancelTimer(*this);
    waited_ = true;
    nextRequest();
    return;
  }
  if (step_ == Step::Idle) {
    end();
    return;
  }
  // The socket has been shut down, which ends every wait for it; a pause would still run to
  // its end, however long it was set to be.
  if (step_ == Step::PauseAfterSend || step_ == Step::PauseAfterLength ||
      step_ == Step::PauseAfterBody) {
    loop_->cancelTimer(*this);
    pauseOver();
  }
}

void VirtualUser::beginControl(bool connect) {
  connecting_ = connect;
  const int limitMs = run_.plan().settings.exchangeTimeoutMs;
  t0_ = Clock::now();
  deadline_.reset();
  if (limitMs > 0) deadline_ = t0_ + std::chrono::milliseconds(limitMs);
  sentBytes_ = 0;
  sendFailed_ = false;
  expect(Frame::Control);
  step_ = Step::ControlSend;
  sendSome();
}

void VirtualUser::controlEnded(ControlResult result) {
  loop_->cancelTimer(*this);
  // A reply that is still to come belongs to no request.
  frame_ = Frame::None;
  if (!connecting_) {
    end();
    return;
  }
  // CONNECT's outcome is not examined, except that a reply that comes too late would be taken
  // for the first answer: nothing more is sent on this connection, and the first row says why.
  if (result == ControlResult::TimedOut &&
      !run_.state().abortRequested.load(std::memory_order_acquire)) {
    const auto t1 = Clock::now();
    run_.state().timedOut.fetch_add(1, std::memory_order_relaxed);
    run_.sink().markSent(rows_.firstKey, rows_.request(0).number);
    record(0, false, kTimedOutCode, ConnectTimedOutText(run_.plan().settings.exchangeTimeoutMs),
           MicrosBetween(t0_, t1), -1, t1);
    item_ = 1;
    endedEarly_ = true;
    end();
    return;
  }
  nextRequest();
}

void VirtualUser::finishList() {
  // DISCONNECT only after the whole list: a user that ended on an error of its own just ends.
  if (!endedEarly_ && run_.plan().settings.suffixDisconnect) {
    beginControl(false);
  } else {
    end();
  }
}

bool VirtualUser::timeUp() const {
  return dynamic_ && !open_ && Clock::now() >= run_.endsAt();
}

void VirtualUser::noteReady() {
  if (readyNoted_) return;
  readyNoted_ = true;
  run_.userReady();
}

VirtualUser::Clock::duration VirtualUser::delayBefore(std::size_t queueIndex) {
  const LoadProfile& load = run_.plan().load;
  Clock::duration delay{};
  if (load.thinkMaxMs > 0) {
    // xorshift64*: a cheap generator of the user's own, so that think times need no lock.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    const std::uint64_t draw = random_ * 0x2545F4914F6CDD1Dull;
    const auto span = static_cast<std::uint64_t>(load.thinkMaxMs - load.thinkMinMs) * 1000 + 1;
    delay = std::chrono::microseconds(static_cast<std::int64_t>(load.thinkMinMs) * 1000 +
                                      static_cast<std::int64_t>((draw >> 11) % span));
  }
  if (queueIndex == 0 && load.pacingMs > 0) {
    const Clock::duration left =
        iterationBegun_ + std::chrono::milliseconds(load.pacingMs) - Clock::now();
    delay = std::max(delay, left);
  }
  return delay;
}

bool VirtualUser::prepareMessage(std::size_t queueIndex) {
  const QueuedRequest& request = (*run_.plan().requests)[queueIndex];
  DataFeed* data = run_.plan().data.get();
  if (data == nullptr || !data->uses(queueIndex)) {
    message_ = request.message;
    return true;
  }
  const std::optional<std::size_t> row = data->nextRow(cursor_);
  if (!row) {
    run_.dataRanOut();
    return false;
  }
  data->fill(queueIndex, *row, filled_);
  message_ = filled_;
  return true;
}

void VirtualUser::nextRequest() {
  RunState& state = run_.state();
  const std::size_t queueSize = run_.plan().requests->size();
  if (!dynamic_ && item_ >= rows_.count()) {
    finishList();
    return;
  }
  if (state.abortRequested.load(std::memory_order_acquire)) {
    end();
    return;
  }
  if (open_) {
    ArrivalClock* clock = run_.clockOf(shard_);
    if (clock == nullptr || clock->over() || state.dataRanOut.load(std::memory_order_acquire)) {
      finishList();
      return;
    }
    step_ = Step::Idle;
    clock->userFree(*this);
    noteReady();
    return;
  }
  const LoadProfile& load = run_.plan().load;
  if (state.dataRanOut.load(std::memory_order_acquire) || timeUp() ||
      (dynamic_ && load.iterationsCap && iteration_ > run_.plan().settings.iterations)) {
    finishList();
    return;
  }
  const std::size_t queueIndex = dynamic_ ? nextQueue_ : item_ % queueSize;
  if (sentAny_ && !waited_) {
    const Clock::duration delay = delayBefore(queueIndex);
    if (delay > Clock::duration::zero()) {
      step_ = Step::Thinking;
      Clock::time_point due = Clock::now() + delay;
      // A duration's end cuts the wait short: the user disconnects then.
      if (dynamic_) due = std::min(due, run_.endsAt());
      loop_->startTimer(*this, due);
      return;
    }
  }
  waited_ = false;
  if (!prepareMessage(queueIndex)) {
    finishList();
    return;
  }
  if (dynamic_) {
    rows_ = run_.addRequestRow(rows_.user, iteration_, queueIndex);
    item_ = 0;
    if (++nextQueue_ == queueSize) {
      nextQueue_ = 0;
      ++iteration_;
    }
  }
  sendRequest();
}

bool VirtualUser::serve(std::size_t queueIndex, int pass, Clock::time_point intended) {
  if (step_ != Step::Idle) return false;
  if (!prepareMessage(queueIndex)) return false;
  rows_ = run_.addRequestRow(rows_.user, pass, queueIndex);
  item_ = 0;
  intended_ = intended;
  sendRequest();
  return true;
}

void VirtualUser::scheduleOver() {
  if (step_ == Step::Idle) finishList();
}

void VirtualUser::sendRequest() {
  RunState& state = run_.state();
  // Bytes waiting before a request is sent belong to no request: whatever the server says next
  // could not be matched to this request, so the user ends here. End of stream is no such byte.
  if (!drained_ && !peerGone_) readAvailable();
  if (!unexpected_.empty()) {
    state.outOfStep.fetch_add(1, std::memory_order_relaxed);
    record(item_, false, kOutOfStepCode, OutOfStepText(), -1, -1, Clock::now());
    ++item_;
    endedEarly_ = true;
    end();
    return;
  }

  const QueuedRequest& request = rows_.request(item_);
  run_.sink().markSent(rows_.firstKey + static_cast<std::int64_t>(item_), request.number);
  run_.pump().notify();
  sentAny_ = true;
  if (!FitsRequestFrame(message_)) {
    // Refused before any run starts; a user never sends a frame the server would misread.
    broken();
    return;
  }
  // The row's time is the exchange alone: marking the row sent (which may wait for the sink's
  // lock) and waking the owner come before it.
  t0_ = Clock::now();
  if (rows_.queueIndex(item_) == 0) iterationBegun_ = t0_;
  deadline_.reset();
  if (const int limitMs = run_.plan().settings.exchangeTimeoutMs; limitMs > 0) {
    deadline_ = t0_ + std::chrono::milliseconds(limitMs);
  }
  pauses_ = {};
  sentBytes_ = 0;
  sendFailed_ = false;
  std::size_t length = message_.size() + 1;
  for (int i = 7; i >= 0; --i, length /= 10) header_[i] = static_cast<char>('0' + length % 10);
  expect(Frame::Request);
  step_ = Step::RequestSend;
  sendSome();
}

void VirtualUser::sendSome() {
  const bool control = step_ == Step::ControlSend;
  const std::string_view frame = connecting_ ? kConnectFrame : kDisconnectFrame;
  const std::string_view message = control ? std::string_view() : message_;
  static const char kBar = '|';
  // A request goes out as its length field, its text unchanged and one more "|", in one call.
  const std::string_view parts[3] = {control ? frame : std::string_view(header_, sizeof header_),
                                     message,
                                     control ? std::string_view() : std::string_view(&kBar, 1)};
  const std::size_t total = parts[0].size() + parts[1].size() + parts[2].size();
  while (sentBytes_ < total) {
    iovec pieces[3];
    int count = 0;
    std::size_t skip = sentBytes_;
    for (const std::string_view& part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      pieces[count].iov_base = const_cast<char*>(part.data() + skip);
      pieces[count].iov_len = part.size() - skip;
      ++count;
      skip = 0;
    }
    msghdr out{};
    out.msg_iov = pieces;
    out.msg_iovlen = static_cast<std::size_t>(count);
    lastSendWall_ = WallMicrosNow();
    const ssize_t n = ::sendmsg(fd_, &out, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!writeWatched_) writeWatched_ = loop_->rewatch(fd_, *this, true);
      if (writeWatched_) {
        waitForSocket();
        return;
      }
      // Room to write would never be told: as good as a broken connection.
      sendFailed_ = true;
      break;
    }
    if (n <= 0) {
      sendFailed_ = true;
      break;
    }
    sentBytes_ += static_cast<std::size_t>(n);
  }
  if (writeWatched_) {
    loop_->rewatch(fd_, *this, false);
    writeWatched_ = false;
  }
  loop_->cancelTimer(*this);
  sent();
}

void VirtualUser::sent() {
  if (step_ == Step::ControlSend) {
    if (sendFailed_) {
      controlEnded(ControlResult::Broken);
      return;
    }
    step_ = Step::ControlReply;
    checkArrived();
    return;
  }
  // A failed send shows as a failed length read after the pause, as on any broken connection.
  beginPause(Step::PauseAfterSend);
}

void VirtualUser::beginPause(Step pause) {
  step_ = pause;
  const std::chrono::microseconds length = run_.plan().pause;
  // Once the run is stopping, pauses are not taken: every user ends as soon as it can.
  if (length.count() <= 0 || run_.state().abortRequested.load(std::memory_order_relaxed)) {
    pauseBegun_ = {};
    pauseOver();
    return;
  }
  pauseBegun_ = Clock::now();
  loop_->startTimer(*this, pauseBegun_ + length);
}

void VirtualUser::pauseOver() {
  if (pauseBegun_ != Clock::time_point{}) {
    // The limit is for the server's time: every pause of the tester moves it on.
    const Clock::duration taken = Clock::now() - pauseBegun_;
    pauses_ += taken;
    if (deadline_) *deadline_ += taken;
  }
  switch (step_) {
    case Step::PauseAfterSend:
      step_ = Step::LengthField;
      checkArrived();
      return;
    case Step::PauseAfterLength:
      step_ = Step::Body;
      checkArrived();
      return;
    case Step::PauseAfterBody:
      answered();
      return;
    default:
      return;
  }
}

void VirtualUser::checkArrived() {
  switch (step_) {
    case Step::ControlReply:
      if (frameComplete()) {
        controlEnded(ControlResult::Done);
      } else if (peerGone_) {
        controlEnded(ControlResult::Broken);
      } else {
        waitForSocket();
      }
      return;
    case Step::LengthField:
      if (lengthComplete()) {
        loop_->cancelTimer(*this);
        beginPause(Step::PauseAfterLength);
      } else if (peerGone_) {
        broken();
      } else {
        waitForSocket();
      }
      return;
    case Step::Body:
      if (frameComplete()) {
        loop_->cancelTimer(*this);
        if (arrivedWall_) {
          // When the system noted the last piece of the response: the server's time to the
          // microsecond, however long the tester paused before it read.
          serverMicros_ = std::max<std::int64_t>(0, *arrivedWall_ - lastSendWall_);
        } else {
          // A socket without arrival notes: the whole wait less the tester's pauses.
          serverMicros_ = std::max<std::int64_t>(
              0, WallMicrosNow() - lastSendWall_ -
                     std::chrono::duration_cast<std::chrono::microseconds>(pauses_).count());
        }
        beginPause(Step::PauseAfterBody);
      } else if (peerGone_) {
        broken();
      } else {
        waitForSocket();
      }
      return;
    default:
      return;
  }
}

void VirtualUser::waitForSocket() {
  if (!deadline_) return;  // as long as it takes: the next event goes on
  if (Clock::now() >= *deadline_) {
    onTimer();
    return;
  }
  loop_->startTimer(*this, *deadline_);
}

void VirtualUser::answered() {
  const auto t1 = Clock::now();
  std::string response = std::move(body_);
  body_ = std::string();
  frame_ = Frame::None;
  if (const auto zero = response.find('\0'); zero != std::string::npos) response.resize(zero);
  const Classification c = ClassifyResponse(response);
  record(item_, c.outcome == ResponseOutcome::Ok, c.errorCode, std::move(response),
         MicrosBetween(t0_, t1), serverMicros_, t1);
  ++item_;
  nextRequest();
}

void VirtualUser::timedOut() {
  const auto t1 = Clock::now();
  loop_->cancelTimer(*this);
  frame_ = Frame::None;
  run_.state().timedOut.fetch_add(1, std::memory_order_relaxed);
  record(item_, false, kTimedOutCode, TimedOutText(run_.plan().settings.exchangeTimeoutMs),
         MicrosBetween(t0_, t1), -1, t1);
  ++item_;
  endedEarly_ = true;
  end();
}

void VirtualUser::broken() {
  run_.state().brokenConnections.fetch_add(1, std::memory_order_relaxed);
  inFlight_ = true;
  end();
}

void VirtualUser::end() {
  if (step_ == Step::Ended) return;
  step_ = Step::Ended;
  // The socket stays watched until the run closes it with the loop gone: an event that still
  // comes for it finds the user ended.
  loop_->cancelTimer(*this);
  if (item_ < rows_.count()) run_.sink().userEnded(rows_, item_, inFlight_);
  body_ = std::string();
  unexpected_ = std::string();
  RunState& state = run_.state();
  state.activeUsers.fetch_sub(1, std::memory_order_acq_rel);
  run_.pump().notify();
  noteReady();
  // The last call: after it the run may end, and the user touches nothing of it.
  run_.userEnded();
}

void VirtualUser::readAvailable() {
  if (peerGone_) return;
  char* buffer = loop_->readBuffer();
  for (;;) {
    std::optional<std::int64_t> arrived;
    const ssize_t n =
        ReceiveNotingArrival(fd_, buffer, EventLoop::kReadBufferSize, MSG_DONTWAIT, arrived);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        drained_ = true;
      } else {
        peerGone_ = true;
      }
      return;
    }
    if (n == 0) {
      peerGone_ = true;
      return;
    }
    take(buffer, static_cast<std::size_t>(n), arrived);
    // A read that did not fill the buffer took everything there was; what comes later is a
    // new event.
    if (static_cast<std::size_t>(n) < EventLoop::kReadBufferSize) {
      drained_ = true;
      return;
    }
  }
}

void VirtualUser::expect(Frame frame) {
  frame_ = frame;
  lengthHave_ = 0;
  declared_ = 0;
  bodyHave_ = 0;
  bodyDone_ = false;
  body_.clear();
  arrivedWall_.reset();
  serverMicros_ = -1;
  // Whatever arrived unasked is read as the start of this frame, as a reader of the socket
  // would (a request is never sent after such bytes: it ends the user first).
  if (!unexpected_.empty()) {
    std::string early = std::move(unexpected_);
    unexpected_ = std::string();
    take(early.data(), early.size(), std::nullopt);
  }
}

void VirtualUser::take(const char* data, std::size_t size,
                       const std::optional<std::int64_t>& arrivedWall) {
  if (frame_ == Frame::None || bodyDone_) {
    unexpected_.append(data, size);
    return;
  }
  if (arrivedWall) arrivedWall_ = arrivedWall;
  const std::size_t digits = frame_ == Frame::Control ? kControlLengthDigits : kFrameLengthDigits;
  if (lengthHave_ < digits) {
    const std::size_t piece = std::min(digits - lengthHave_, size);
    std::memcpy(lengthField_ + lengthHave_, data, piece);
    lengthHave_ += piece;
    data += piece;
    size -= piece;
    if (lengthHave_ < digits) return;
    declared_ = static_cast<std::size_t>(ParseLengthField(std::string_view(lengthField_, digits)));
    if (frame_ == Frame::Request) body_.reserve(std::min(declared_, kFirstBodyPiece));
  }
  const std::size_t piece = std::min(declared_ - bodyHave_, size);
  // A control reply's body is not used: only counted, so that it never lingers in front of the
  // next response.
  if (frame_ == Frame::Request) body_.append(data, piece);
  bodyHave_ += piece;
  if (bodyHave_ < declared_) return;
  bodyDone_ = true;
  if (size > piece) unexpected_.append(data + piece, size - piece);
}

bool VirtualUser::lengthComplete() const {
  return lengthHave_ == kFrameLengthDigits;
}

bool VirtualUser::frameComplete() const {
  return bodyDone_;
}

void VirtualUser::record(std::size_t item, bool ok, std::string_view code, std::string response,
                         std::int64_t micros, std::int64_t serverMicros, Clock::time_point when) {
  RunState& state = run_.state();
  const QueuedRequest& request = rows_.request(item);
  ResultRow row;
  row.user = rows_.user;
  row.iteration = rows_.iteration(item);
  row.queueNumber = request.number;
  ResultRecord& r = row.record;
  r.status = ok ? kStatusAnsweredOk : kStatusAnsweredError;
  r.responseMicros = micros;
  r.errorCode = ErrorCode(code);
  r.response = std::move(response);
  r.messageNumber = request.number;
  // The wall clock at `when`, from the run's start on both clocks: one reading fewer for every
  // request.
  const std::int64_t runMicros = MicrosBetween(state.steadyStart, when);
  const std::int64_t wallSeconds = (state.wallStartMicros + runMicros) / 1'000'000;
  r.relativeSeconds = static_cast<std::int32_t>(wallSeconds - state.runStartTime.load());
  const int type = run_.typeIndexOf(rows_.queueIndex(item));
  // The tester's own errors (no answer in time, an answer out of step) have no server time:
  // they count as errors everywhere, but not as answers.
  if (serverMicros >= 0) {
    // The open model's latency from the intended start: the wait for the send, then the
    // server's time.
    const std::int64_t intendedMicros =
        intended_ ? std::max<std::int64_t>(0, MicrosBetween(*intended_, t0_)) + serverMicros : -1;
    run_.statistics().recordAnswer(shard_, type, serverMicros, r.errorCode.view(), ok, runMicros,
                                   intendedMicros);
  } else {
    run_.statistics().recordFailure(shard_, type, r.errorCode.view(), runMicros);
  }
  run_.sink().recordAnswer(rows_.firstKey + static_cast<std::int64_t>(item), std::move(row));
  state.progressPosition.fetch_add(1, std::memory_order_relaxed);
  if (!ok) state.errorsRecorded.fetch_add(1, std::memory_order_relaxed);
  run_.pump().notify();
}

}  // namespace corvane
