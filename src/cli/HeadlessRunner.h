// The tester without a window: drives a run from the command line, prints progress, the
// summary and the statistics, and streams the rows to the result files as they finish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cluster.h"
#include "cli/RunnerOptions.h"
#include "engine/Prompter.h"
#include "engine/RunController.h"
#include "engine/RunHost.h"
#include "engine/ServerLauncher.h"
#include "files/ReplacementFile.h"
#include "files/ResultFileSink.h"
#include "report/Thresholds.h"
#include "stats/RunStatistics.h"

namespace corvane {

namespace stats {
class SecondMerger;
}  // namespace stats

// A file name for one process of a run spread over several: "run.csv" gives "run.rank2.csv",
// "run" gives "run.rank2".
std::string RankedPath(const std::string& path, int rank);

// Exit statuses. An aborted run (Ctrl-C, also while the request file is read) ends with
// kExitTooManyErrors.
enum RunnerExit {
  kExitPassed = 0,
  kExitTooManyErrors = 1,
  kExitUsage = 2,
  kExitUnreachable = 3,
  kExitFilesNotWritten = 4,  // the run's result files, report or summary could not be written
};

// The progress line the runner draws on a terminal: "[####      ] 1234/5000  00:12  812.3/s
// 3 errors  00:04 left": requests done of all, time since the start, done per second, errors
// among them, and the time left at that rate.
std::string ProgressLine(long done, long total, long errors, double seconds);
// The same for a run that time ends (a duration, or the stages of an arrival rate): the bar
// fills with the time, and the line ends with the time left.
std::string TimedProgressLine(double plannedSeconds, double leftSeconds, long answered, long errors,
                              std::uint64_t dropped, double seconds);

class HeadlessRunner : public RunHost, public Prompter, public ServerLauncher {
 public:
  HeadlessRunner(RunnerOptions options, std::ostream& out, std::ostream& err);
  ~HeadlessRunner() override;

  // Loads the request file, runs the test to its end and returns the exit status.
  int run();

  // Makes this runner one process of a run spread over `cluster`'s processes (before run()):
  // it runs its share of the users and of the arrivals, all processes begin together, and the
  // first process reports the run as a whole; the others say nothing on the terminal.
  void joinCluster(Cluster* cluster);
  // Whether every process of the run is still there to end it together (always, for a run of
  // one process).
  bool leftCleanly() const;

  // Asks a run in progress to stop, or the loading of the request file before it; safe in a
  // signal handler (the loops look at it every tick).
  void requestAbort() { abortWanted_ = true; }

  // RunHost
  std::optional<RunSettings> readSettings() override { return options_.settings; }
  std::vector<QueuedRequest> requestQueue() override { return queue_; }
  void postSend() override {}
  void usePort(int port) override { options_.settings.port = port; }

  // Prompter: nobody is there to answer, so questions are answered No.
  void message(const std::string& text) override;
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFileToOpen(const std::string&, const std::string&) override {
    return std::nullopt;
  }

  // ServerLauncher: the runner never starts a server.
  bool findServerWindow(const std::stop_token&) override { return false; }
  bool launch(const std::string&, const std::string&, const std::vector<std::string>&) override {
    return false;
  }
  void waitAfterLaunch(const std::stop_token&) override {}
  bool fileExists(const std::string&) override { return false; }
  std::string programFolder() override { return "."; }

 private:
  // What the summary tells besides the statistics: of this process's run, or of every
  // process's run together.
  struct RunFacts {
    bool aborted = false;
    long requests = 0;
    std::string statusText;
    int plannedUsers = 0;
    int usersNotStarted = 0;
    std::map<std::string, int> notStartedReasons;
    std::string endNote;
    std::int64_t waitedMicros = 0;
    int broken = 0, outOfStep = 0, timedOut = 0;
  };
  RunFacts localFacts() const;
  // Whether the run reached no server at all, and why: when out of descriptors, the
  // controller's reason; else what kept the server from being reached.
  bool reachedNoServer() const;
  std::string unreachableText() const;
  // The seconds this process closed since the last call.
  std::vector<stats::ClosedSecond> takeClosedSeconds();

  void drawProgress(bool final);
  int finish(double wallSeconds, const stats::StatisticsSnapshot& s, const RunFacts& facts);
  // Tells on stderr, once each, what went wrong for users during the run.
  void reportTroubles(const RunFacts& facts, const std::string& outOfDescriptors);

  // A run spread over several processes (cluster_ with more than one).
  bool distributed() const { return cluster_ != nullptr && cluster_->size() > 1; }
  bool firstProcess() const { return !distributed() || cluster_->rank() == 0; }
  // The run as a whole, or this process's part of it.
  int runHere();
  // This process's share of the users and its own file names; a reason when it has none.
  std::string takeShare();
  // Sets this process's part into the run's plan.
  void preparePart(RunPlan& plan);
  // Sends and takes the messages between the processes; false once this process's part of the
  // run is over (the first process's: once every process has reported its end, or is lost).
  bool exchange();
  bool exchangeFirst();
  bool exchangeOther();
  void takeMessageFirst(const Cluster::Message& message);
  // Every other process is asked to stop (once).
  void stopOthers();
  // The gate every process's run waits at once its connections are open.
  bool waitAtGate(const std::stop_token& stop);
  void openGate(bool open);
  // This process's figures so far, with the seconds closed since the last tick, and at its end.
  std::string tickBytes();
  std::string finalBytes();
  // A process that ended before its run began: it tells the first process why.
  int endBeforeRun(int status);
  // How the run was spread: over how many processes, and what they said to each other.
  std::string spreadText(double wallSeconds) const;
  // The first process: the whole run's figures and facts, and its end.
  int finishDistributed(double wallSeconds);
  void printStatistics(const stats::StatisticsSnapshot& s, long requests, double wallSeconds);
  void printThresholds(const std::vector<report::ThresholdResult>& results);
  // Writes the report and the JSON summary, when asked for; false when one could not be
  // written (the reason is on stderr, and the old file is kept).
  bool writeReports(const stats::StatisticsSnapshot& s, double wallSeconds,
                    const std::vector<report::ThresholdResult>& results, const RunFacts& facts);

  RunnerOptions options_;
  // The terminal; a process of a distributed run other than the first keeps what it would say
  // there for the first process, which speaks for the run.
  std::ostream* out_;
  std::ostream* err_;
  std::ostringstream partText_;
  std::vector<QueuedRequest> queue_;
  ResultFileSink files_;
  ReplacementFile report_, summaryJson_;  // --report and --summary-json, while the run goes on
  std::unique_ptr<RunController> controller_;
  std::atomic<bool> abortWanted_{false};
  bool showProgress_ = false;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::size_t progressWidth_ = 0;

  // The run spread over several processes.
  Cluster* cluster_ = nullptr;
  int totalUsers_ = 0;
  int firstUser_ = 1;
  bool exchanging_ = false;  // the run has been made, and the processes speak
  std::mutex gateLock_;
  std::condition_variable_any gateWake_;
  bool atGate_ = false, gateDecided_ = false, gateOpen_ = false;
  std::mutex secondsLock_;
  std::vector<stats::ClosedSecond> closedSeconds_;  // this process's, not yet sent on
  std::chrono::steady_clock::time_point lastTick_{}, began_{}, abortSeen_{};
  bool readySent_ = false, finalSent_ = false, byeSeen_ = false, stopSent_ = false;
  std::chrono::steady_clock::time_point finalSentAt_{};
  struct Part {  // what the first process knows of each process, itself included
    bool ready = false, final = false, lost = false, heardOnce = false;
    bool ran = false;          // its run was made (else it ended before, saying why)
    bool unreachable = false;  // its run reached no server
    std::string whyNot;        // why it could not run, or why it is lost
    std::string filesError;    // its result files could not be written
    long answered = 0, errors = 0;
    std::uint64_t dropped = 0;
    std::chrono::steady_clock::time_point heard{};
    RunFacts facts;
    std::optional<stats::StatisticsSnapshot> groups;
  };
  std::vector<Part> parts_;
  std::unique_ptr<stats::SecondMerger> merger_;
  std::vector<stats::SecondSample> mergedSeconds_;
};

}  // namespace corvane
