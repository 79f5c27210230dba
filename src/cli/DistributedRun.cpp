// One run spread over the processes of an MPI launch. Every process runs its share of the users
// (and of the open model's arrivals) against the server; the first process also gathers the
// others' figures and reports the run as a whole.
//
// What the processes say to each other, each message a tag and bytes:
//   READY  to the first: this process's connections are open, and its run waits at the gate
//   GO     from the first: every process is ready; all begin now
//   STOP   from the first: the run ends (a process could not run or is lost, or Ctrl-C)
//   TICK   to the first, every kTickEvery: the answers, errors and drops so far, and the
//          seconds closed since the last tick, histograms and all
//   FINAL  to the first: this process's part is over (its facts, statistics and last seconds),
//          or it could not begin (why)
//   BYE    from the first: every part is in; the process may leave
// A process the first one has not heard from for kSilence is lost: the run is stopped and the
// report says which process and why.
#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/HeadlessRunner.h"
#include "cli/TerminalText.h"
#include "engine/DataFeed.h"
#include "engine/Run.h"
#include "engine/RunController.h"
#include "engine/RunPlan.h"
#include "report/StatisticsTable.h"
#include "stats/SnapshotCodec.h"

namespace corvane {

using stats::ByteReader;
using stats::ByteWriter;
using Clock = std::chrono::steady_clock;

namespace {

enum Tag : int { kReady = 1, kGo, kStop, kTick, kFinal, kBye };

constexpr auto kTickEvery = std::chrono::milliseconds(250);
// How long a process may stay silent before the first process gives it up: many ticks, so that
// a busy host is not taken for a dead one.
constexpr auto kSilence = std::chrono::seconds(5);
// A process that has never been heard from may still be starting (an MPI launch over ssh).
constexpr auto kFirstWord = std::chrono::seconds(30);
// After Ctrl-C the launcher ends the processes soon (Open MPI's mpirun: one second after it
// asked them to stop), so the first process reports with the parts that came in by then.
constexpr auto kAfterAbort = std::chrono::milliseconds(500);
// How long a process waits for the first one's word that it may leave.
constexpr auto kByeWait = std::chrono::seconds(30);

// What a FINAL message holds.
enum FinalKind : std::uint64_t { kRan = 0, kNotBegun = 1 };

void WriteFacts(ByteWriter& w, const auto& f) {
  w.u64(f.aborted ? 1 : 0);
  w.i64(f.requests);
  w.i64(f.usersNotStarted);
  w.u64(f.notStartedReasons.size());
  for (const auto& [reason, users] : f.notStartedReasons) {
    w.text(reason);
    w.i64(users);
  }
  w.text(f.endNote);
  w.i64(f.waitedMicros);
  w.i64(f.broken);
  w.i64(f.outOfStep);
  w.i64(f.timedOut);
}

void ReadFacts(ByteReader& r, auto& f) {
  f.aborted = r.u64() != 0;
  f.requests = static_cast<long>(r.i64());
  f.usersNotStarted = static_cast<int>(r.i64());
  const std::uint64_t reasons = r.u64();
  if (reasons > 100'000) r.fail();
  for (std::uint64_t i = 0; i < reasons && r.ok(); ++i) {
    std::string reason = r.text();
    f.notStartedReasons[reason] += static_cast<int>(r.i64());
  }
  f.endNote = r.text();
  f.waitedMicros = r.i64();
  f.broken = static_cast<int>(r.i64());
  f.outOfStep = static_cast<int>(r.i64());
  f.timedOut = static_cast<int>(r.i64());
}

// What a process wrote for the terminal, without the program's name before each line, as one
// line for the first process to tell.
std::string Reason(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind("corvane-run: ", 0) == 0) line.erase(0, 13);
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  return out.empty() ? "it ended before its run began" : out;
}

}  // namespace

std::string RankedPath(const std::string& path, int rank) {
  const std::string tag = ".rank" + std::to_string(rank);
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot that begins the file's name ("~/.run") is no extension.
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= nameStart) return path + tag;
  return path.substr(0, dot) + tag + path.substr(dot);
}

void HeadlessRunner::joinCluster(Cluster* cluster) {
  cluster_ = cluster;
  if (distributed() && !firstProcess()) {
    out_ = &partText_;
    err_ = &partText_;
  }
}

bool HeadlessRunner::leftCleanly() const {
  if (!distributed()) return true;
  if (!firstProcess()) return byeSeen_;
  return std::none_of(parts_.begin(), parts_.end(), [](const Part& part) { return part.lost; });
}

std::string HeadlessRunner::takeShare() {
  const int parts = cluster_->size();
  const int rank = cluster_->rank();
  if (options_.rampup.rampupEnabled) {
    return "a rampup run cannot be spread over " + std::to_string(parts) +
           " processes: run it in one process";
  }
  const int users = options_.settings.userCount;
  if (users < parts) {
    return "--users " + std::to_string(users) + " is fewer than the " + std::to_string(parts) +
           " processes the run is spread over: every process needs at least one user";
  }
  totalUsers_ = users;
  // The users split evenly; the first processes take one more each while the rest lasts.
  const int share = users / parts;
  const int rest = users % parts;
  options_.settings.userCount = share + (rank < rest ? 1 : 0);
  firstUser_ = rank * share + std::min(rank, rest) + 1;
  // Every process writes its own rows, in files named for it.
  if (!options_.logPath.empty()) options_.logPath = RankedPath(options_.logPath, rank);
  if (!options_.jsonlPath.empty() && options_.jsonlPath != "-" &&
      options_.jsonlPath.rfind("/dev/", 0) != 0) {
    options_.jsonlPath = RankedPath(options_.jsonlPath, rank);
  }
  // The report and the summary are the first process's alone.
  if (rank != 0) {
    options_.reportPath.clear();
    options_.summaryJsonPath.clear();
    options_.thresholds.clear();
  }
  parts_.assign(static_cast<std::size_t>(parts), Part{});
  merger_ = std::make_unique<stats::SecondMerger>(parts);
  began_ = lastTick_ = Clock::now();
  return {};
}

void HeadlessRunner::preparePart(RunPlan& plan) {
  const int parts = cluster_->size();
  const int rank = cluster_->rank();
  plan.firstUser = firstUser_;
  // Of the one arrival schedule of the whole run, this process takes every parts-th arrival.
  plan.arrivalOffset = static_cast<std::uint64_t>(rank);
  plan.arrivalStride = static_cast<std::uint64_t>(parts);
  if (plan.data)
    plan.data->partition(static_cast<std::size_t>(rank), static_cast<std::size_t>(parts));
  plan.startGate = [this](std::stop_token stop) { return waitAtGate(stop); };
  plan.secondListener = [this](const stats::ClosedSecond& second) {
    std::lock_guard lock(secondsLock_);
    closedSeconds_.push_back(second);
  };
}

bool HeadlessRunner::waitAtGate(const std::stop_token& stop) {
  std::unique_lock lock(gateLock_);
  atGate_ = true;
  gateWake_.wait(lock, stop, [this] { return gateDecided_; });
  return gateDecided_ && gateOpen_ && !stop.stop_requested();
}

void HeadlessRunner::openGate(bool open) {
  {
    std::lock_guard lock(gateLock_);
    if (gateDecided_) return;
    gateDecided_ = true;
    gateOpen_ = open;
  }
  gateWake_.notify_all();
}

std::vector<stats::ClosedSecond> HeadlessRunner::takeClosedSeconds() {
  std::vector<stats::ClosedSecond> seconds;
  std::lock_guard lock(secondsLock_);
  seconds.swap(closedSeconds_);
  return seconds;
}

std::string HeadlessRunner::tickBytes() {
  const std::vector<stats::ClosedSecond> seconds = takeClosedSeconds();
  const RunState& state = controller_->state();
  ByteWriter w;
  w.i64(state.progressPosition.load());
  w.i64(state.errorsRecorded.load());
  w.u64(state.dropped.load());
  stats::WriteSeconds(w, seconds);
  return std::move(w.bytes());
}

std::string HeadlessRunner::finalBytes() {
  const Run& run = *controller_->run();
  ByteWriter w;
  w.u64(kRan);
  const bool unreachable = reachedNoServer();
  w.u64(unreachable ? 1 : 0);
  w.text(unreachable ? unreachableText() : std::string());
  const auto filesError = files_.close();
  w.text(filesError ? *filesError : std::string());
  WriteFacts(w, localFacts());
  stats::WriteGroups(w, run.statistics().snapshot());
  stats::WriteSeconds(w, takeClosedSeconds());
  return std::move(w.bytes());
}

void HeadlessRunner::stopOthers() {
  if (stopSent_) return;
  stopSent_ = true;
  for (int r = 1; r < cluster_->size(); ++r) {
    if (!parts_[static_cast<std::size_t>(r)].lost) cluster_->send(r, kStop, {});
  }
}

bool HeadlessRunner::exchange() {
  return firstProcess() ? exchangeFirst() : exchangeOther();
}

bool HeadlessRunner::exchangeOther() {
  while (auto message = cluster_->receive()) {
    if (message->from != 0) continue;
    switch (message->tag) {
      case kGo:
        openGate(true);
        break;
      case kStop:
        openGate(false);
        if (!controller_->runOver()) controller_->OnAbort();
        break;
      case kBye:
        byeSeen_ = true;
        break;
      default:
        break;
    }
  }
  const auto now = Clock::now();
  if (finalSent_) return !byeSeen_ && now - finalSentAt_ < kByeWait;
  if (!readySent_) {
    bool waiting = false;
    {
      std::lock_guard lock(gateLock_);
      waiting = atGate_;
    }
    if (waiting) {
      readySent_ = true;
      cluster_->send(0, kReady, {});
    }
  }
  if (controller_->runOver()) {
    // The first process has gone already (it could not begin): nobody waits for the figures.
    if (byeSeen_) return false;
    cluster_->send(0, kFinal, finalBytes());
    finalSent_ = true;
    finalSentAt_ = now;
    return true;
  }
  if (now - lastTick_ >= kTickEvery) {
    lastTick_ = now;
    cluster_->send(0, kTick, tickBytes());
  }
  return true;
}

void HeadlessRunner::takeMessageFirst(const Cluster::Message& message) {
  if (message.from <= 0 || message.from >= cluster_->size()) return;
  Part& part = parts_[static_cast<std::size_t>(message.from)];
  if (part.final || part.lost) return;
  part.heard = Clock::now();
  part.heardOnce = true;
  ByteReader in(message.bytes);
  auto damaged = [&] {
    part.lost = true;
    part.whyNot = "its figures arrived damaged";
    merger_->ended(message.from);
  };
  switch (message.tag) {
    case kReady:
      part.ready = true;
      break;
    case kTick: {
      part.answered = static_cast<long>(in.i64());
      part.errors = static_cast<long>(in.i64());
      part.dropped = in.u64();
      const auto seconds = stats::ReadSeconds(in);
      if (!seconds || !in.ok()) return damaged();
      for (const auto& second : *seconds) merger_->add(message.from, second);
      break;
    }
    case kFinal: {
      if (in.u64() == kNotBegun) {
        part.whyNot = Reason(in.text());
        part.final = true;
        merger_->ended(message.from);
        break;
      }
      part.ran = true;
      part.unreachable = in.u64() != 0;
      part.whyNot = in.text();
      part.filesError = in.text();
      ReadFacts(in, part.facts);
      part.groups = stats::ReadGroups(in);
      const auto seconds = stats::ReadSeconds(in);
      if (!part.groups || !seconds || !in.ok()) return damaged();
      for (const auto& second : *seconds) merger_->add(message.from, second);
      part.answered = static_cast<long>(part.groups->total.answered);
      part.errors = static_cast<long>(part.groups->total.failed);
      part.dropped = part.groups->total.dropped;
      part.final = true;
      merger_->ended(message.from);
      break;
    }
    default:
      break;
  }
}

bool HeadlessRunner::exchangeFirst() {
  while (auto message = cluster_->receive()) takeMessageFirst(*message);
  const auto now = Clock::now();
  const int parts = cluster_->size();

  // This process's own part.
  Part& own = parts_[0];
  {
    std::lock_guard lock(gateLock_);
    own.ready = own.ready || atGate_;
  }
  for (const auto& second : takeClosedSeconds()) merger_->add(0, second);
  if (!own.final && controller_->runOver()) {
    own.final = true;
    own.ran = true;
    own.unreachable = reachedNoServer();
    if (own.unreachable) own.whyNot = unreachableText();
    merger_->ended(0);
  }

  // Ctrl-C: every process stops, and what came in soon after is reported.
  if (abortWanted_ && !stopSent_) {
    abortSeen_ = now;
    stopOthers();
  }
  for (int r = 1; r < parts; ++r) {
    Part& part = parts_[static_cast<std::size_t>(r)];
    if (part.final || part.lost) continue;
    const auto silent = now - (part.heardOnce ? part.heard : began_);
    if (silent > (part.heardOnce ? kSilence : kFirstWord)) {
      part.lost = true;
      part.whyNot =
          "nothing was heard from it for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silent).count()) +
          " s: its process ended or its host cannot be reached";
    } else if (abortWanted_ && own.final && now - abortSeen_ > kAfterAbort) {
      part.lost = true;
      part.whyNot =
          "it sent no figures after the run was stopped: its process ended, or its host went away";
    }
    if (part.lost) merger_->ended(r);
  }

  // The gate: all begin once every part is ready; none does once one cannot.
  bool allReady = true, anyFailed = false;
  for (const Part& part : parts_) {
    allReady = allReady && part.ready;
    anyFailed = anyFailed || part.lost || (part.final && (!part.ran || part.unreachable));
  }
  if (!gateDecided_ && allReady && !anyFailed) {
    for (int r = 1; r < parts; ++r) cluster_->send(r, kGo, {});
    openGate(true);
  }
  if (anyFailed) {
    // A part that could not run, or is lost, ends the run for all: its figures would be
    // missing from the whole.
    openGate(false);
    if (!stopSent_) {
      stopOthers();
      if (!controller_->runOver()) controller_->OnAbort();
    }
  }

  for (auto& second : merger_->take()) mergedSeconds_.push_back(second);
  const bool allIn = std::all_of(parts_.begin(), parts_.end(),
                                 [](const Part& part) { return part.final || part.lost; });
  if (!allIn) return true;
  for (int r = 1; r < parts; ++r) {
    if (!parts_[static_cast<std::size_t>(r)].lost) cluster_->send(r, kBye, {});
  }
  return false;
}

int HeadlessRunner::endBeforeRun(int status) {
  if (firstProcess()) {
    // The others would wait at the gate for a word that never comes.
    for (int r = 1; r < cluster_->size(); ++r) {
      cluster_->send(r, kStop, {});
      cluster_->send(r, kBye, {});
    }
    return status;
  }
  ByteWriter w;
  w.u64(kNotBegun);
  w.text(partText_.str());
  cluster_->send(0, kFinal, w.bytes());
  const auto until = Clock::now() + kByeWait;
  while (Clock::now() < until) {
    while (auto message = cluster_->receive()) {
      if (message->from == 0 && message->tag == kBye) {
        byeSeen_ = true;
        return kExitPassed;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kExitPassed;
}

std::string HeadlessRunner::spreadText(double wallSeconds) const {
  const double moved = static_cast<double>(cluster_->bytesMoved());
  const double perSecond = wallSeconds > 0 ? moved / wallSeconds : 0.0;
  return "Spread over " + std::to_string(cluster_->size()) + " processes, which exchanged " +
         report::FormatNumber(moved / 1024.0, 1) + " KiB (" +
         report::FormatNumber(perSecond / 1024.0, 1) + " KiB per second of the run).";
}

int HeadlessRunner::finishDistributed(double wallSeconds) {
  const int parts = cluster_->size();
  if (!firstProcess()) {
    // The first process speaks for the run; its exit status is the run's.
    return kExitPassed;
  }
  // The whole run: every part's statistics and facts together.
  stats::StatisticsSnapshot whole = controller_->run()->statistics().snapshot();
  RunFacts facts = localFacts();
  facts.plannedUsers = totalUsers_;
  bool unreachable = parts_[0].unreachable, lost = false, notBegun = false;
  int status = kExitPassed;
  if (parts_[0].unreachable) {
    *err_ << "corvane-run: rank 0: " << TerminalText(parts_[0].whyNot) << '\n';
  }
  for (int r = 1; r < parts; ++r) {
    const Part& part = parts_[static_cast<std::size_t>(r)];
    const std::string who = "corvane-run: rank " + std::to_string(r) + ": ";
    if (part.lost) {
      lost = true;
      *err_ << who << "lost: " << TerminalText(part.whyNot) << '\n';
      continue;
    }
    if (!part.ran) {
      notBegun = true;
      *err_ << who << TerminalText(part.whyNot) << '\n';
      continue;
    }
    if (part.unreachable) {
      unreachable = true;
      *err_ << who << TerminalText(part.whyNot) << '\n';
    }
    if (!part.filesError.empty()) {
      *err_ << who << TerminalText(part.filesError) << '\n';
      status = kExitFilesNotWritten;
    }
    stats::MergeGroups(whole, *part.groups);
    const RunFacts& f = part.facts;
    facts.aborted = facts.aborted || f.aborted;
    facts.requests += f.requests;
    facts.usersNotStarted += f.usersNotStarted;
    for (const auto& [reason, users] : f.notStartedReasons)
      facts.notStartedReasons[reason] += users;
    if (facts.endNote.empty()) facts.endNote = f.endNote;
    facts.waitedMicros += f.waitedMicros;
    facts.broken += f.broken;
    facts.outOfStep += f.outOfStep;
    facts.timedOut += f.timedOut;
  }
  whole.perSecond = mergedSeconds_;
  if (notBegun || unreachable || (lost && !gateOpen_)) {
    // The processes never began together (one could not run, reach the server or be heard
    // from), or one reached no server: there is nothing to report but why.
    if (auto error = files_.close()) *err_ << "corvane-run: " << *error << '\n';
    return notBegun ? kExitUsage : unreachable ? kExitUnreachable : kExitTooManyErrors;
  }
  if (lost) {
    // The run went on without a process: its figures are those of the others.
    facts.aborted = true;
    *err_ << "corvane-run: the figures are those of the processes that reported\n";
  }
  reportTroubles(facts, {});
  drawProgress(true);
  const int finished = finish(wallSeconds, whole, facts);
  if (lost && finished == kExitPassed) return kExitTooManyErrors;
  return status != kExitPassed && finished == kExitPassed ? status : finished;
}

}  // namespace corvane
