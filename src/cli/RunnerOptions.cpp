#include "cli/RunnerOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace corvane {

const char* const kRunnerUsage =
    "Usage: corvane-run [--host H] [--port P] [--users N] [--iterations N]\n"
    "                   [--no-connect] [--no-disconnect] [--rampup INITIAL,STEP,MAX,MS]\n"
    "                   [--pause-ms MS] [--connect-timeout-ms MS] [--timeout-ms MS]\n"
    "                   [--log FILE.csv] [--jsonl FILE] [--max-errors PERCENT]\n"
    "                   [--threshold EXPR]... [--report FILE.html]\n"
    "                   [--summary-json FILE] [--io-threads N] [--no-progress]\n"
    "                   [--duration T] [--rate R | --stages LIST] [--think-ms A-B]\n"
    "                   [--pacing-ms MS] [--data FILE.csv] [--data-order ORDER]\n"
    "                   [--data-wrap] [--load-profile FILE.load] REQUEST_FILE.msg\n"
    "\n"
    "Sends every request line of REQUEST_FILE from N virtual users, each on its own\n"
    "connection, for N iterations, and prints the summary and statistics of the run.\n"
    "\n"
    "  --host H          server host (default: this computer's host name)\n"
    "  --port P          server port, 1-65535 (default 1200)\n"
    "  --users N         virtual users, 1-1000000, as many as the open-file limit\n"
    "                    allows (default 1)\n"
    "  --iterations N    iterations per user, 1-10000 (default 1); with --duration\n"
    "                    or an arrival rate, a cap: the run also ends there\n"
    "  --no-connect      send no CONNECT frame before a user's requests\n"
    "  --no-disconnect   send no DISCONNECT frame after a user's requests\n"
    "  --rampup I,S,M,MS start I users, then S more every MS milliseconds up to M\n"
    "                    (users 1-1000, MS 100-1000000)\n"
    "  --pause-ms MS     pause taken three times in every exchange (default 2)\n"
    "  --connect-timeout-ms MS\n"
    "                    give up a connection that is not open after MS (default 0:\n"
    "                    wait as long as it takes)\n"
    "  --timeout-ms MS   end a user whose exchange is not answered within MS; the row\n"
    "                    gets error code TMO (default 0: wait as long as it takes)\n"
    "  --log FILE        write the result log (CSV), each row once it is final\n"
    "  --jsonl FILE      write every results row as a JSON object, one per line,\n"
    "                    each once it is final\n"
    "  --max-errors PCT  share of failed requests that still passes, 0-100, such as\n"
    "                    0.5 (default 0)\n"
    "  --threshold EXPR  a pass criterion, judged when the run is over; may be given\n"
    "                    more than once. EXPR is [TYPE:]METRIC OP NUMBER[UNIT]:\n"
    "                    METRIC min, mean, p50, p90, p95, p99, p99.9, max (the\n"
    "                    server's service times: from a request's last byte sent to\n"
    "                    its response's last byte received, without the pauses; unit\n"
    "                    us, ms or s), intended-p50, intended-p90, intended-p95,\n"
    "                    intended-p99, intended-p99.9, intended-max (open model\n"
    "                    only: from when the schedule meant the request to start to\n"
    "                    its response, so that waits for a free connection and behind\n"
    "                    a stalled server count; unit us, ms or s), rps (answered\n"
    "                    per second), errors (with % the share of requests that did\n"
    "                    not end OK, dropped ones included, without a count), dropped\n"
    "                    (open model: with % the share of the requests the schedule\n"
    "                    meant to send, without a count), answered, requests; OP <,\n"
    "                    <=, >, >= or ==; TYPE a request type, for its figures alone.\n"
    "                    Examples: p95<20ms, errors<0.5%, rps>=5000, SHIP:p99<50ms,\n"
    "                    intended-p99<200ms, dropped<1%\n"
    "  --report FILE     write the run's report: one HTML file with the settings,\n"
    "                    statistics, thresholds and charts over time\n"
    "  --summary-json FILE\n"
    "                    write the run's summary, statistics, thresholds and\n"
    "                    per-second figures as JSON (times in microseconds)\n"
    "  --io-threads N    event-loop threads that carry the users, 1-256 (default:\n"
    "                    one per core)\n"
    "  --no-progress     draw no progress bar on the terminal\n"
    "\n"
    "Load models (see the README's \"Load models\"):\n"
    "  --duration T      users repeat the queue until T is up (500ms, 30s, 10m, 2h),\n"
    "                    then finish the exchange in flight and disconnect\n"
    "  --rate R          open model: R requests a second (over every request of the\n"
    "                    queue) start on schedule for --duration, whether or not\n"
    "                    earlier ones were answered; --users is the pool of\n"
    "                    connections that may be busy at once, and a request that\n"
    "                    finds none free is dropped and counted\n"
    "  --stages LIST     open model with a changing rate, instead of --rate and\n"
    "                    --duration: LENGTH:RATE or LENGTH:FROM-TO, separated by\n"
    "                    commas, such as 30s:0-500,5m:500,30s:500-0\n"
    "  --think-ms A-B    a random pause of A to B ms between two requests of a user\n"
    "                    (closed model; the three pauses of --pause-ms stay)\n"
    "  --pacing-ms MS    each iteration of a user takes at least MS (closed model)\n"
    "  --data FILE.csv   fill ${COLUMN} placeholders of the requests from this file\n"
    "                    (its header row names the columns), a row per request\n"
    "  --data-order O    shared (the rows in turn for all users; default), per-user\n"
    "                    (each user from the first row) or random\n"
    "  --data-wrap       start the rows again when they run out, instead of ending\n"
    "                    the run there\n"
    "  --load-profile F  take all of the above from F, a profile the window saves\n"
    "                    beside a request file (FILE.load); not with those options\n"
    "\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run: what was done is written, as after\n"
    "Abort. An output that stops reading (a pipe, a FIFO) or goes away is a write\n"
    "error like a full disk: the run goes on, the other outputs are written.\n"
    "\n"
    "Started by mpirun (mpirun -np K corvane-run ...), a runner built with MPI\n"
    "spreads one run over the K processes: the users and the arrival rate split\n"
    "over them, all begin together once every one has connected, and the first\n"
    "(rank 0) alone prints the summary, writes --report and --summary-json and\n"
    "gives the exit status; --log and --jsonl are written by each process, with\n"
    "its rank in the name (run.rank1.csv).\n"
    "\n"
    "Exit status: 0 run completed within --max-errors and every threshold held,\n"
    "1 too many failed requests, a threshold crossed or aborted (Ctrl-C), 2 bad\n"
    "usage or unreadable file, 3 server cannot be reached, 4 result files or the\n"
    "report could not be written (the old files are kept).\n";

namespace {

// A whole number written as digits with an optional leading minus and nothing else: no blanks,
// no plus, no trailing junk.
bool ParseInt(const std::string& text, long low, long high, long& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first == last || (*first == '-' && first + 1 == last)) return false;
  long parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (error != std::errc() || end != last || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// A decimal number written as digits with an optional fraction ("2", "0.5", "99.9"): no sign,
// exponent, "nan" or "inf", so that every value it gives is finite.
bool ParseDecimal(const std::string& text, double low, double high, double& value) {
  const std::size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto digits = [](const std::string& part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || !digits(whole) || !digits(fraction) ||
      (dot != std::string::npos && fraction.empty())) {
    return false;
  }
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed) ||
      parsed < low || parsed > high) {
    return false;
  }
  value = parsed;
  return true;
}

}  // namespace

ParsedOptions ParseRunnerOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  RunnerOptions o;
  o.settings.host = DefaultHost();
  auto fail = [&parsed](std::string message) {
    parsed.error = std::move(message);
    return parsed;
  };

  bool iterationsGiven = false;
  bool loadOptionGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // A file option's value: a path that is not empty.
    auto path = [&](const char* name, std::string& out) -> std::string {
      if (!value(out)) return std::string(name) + " needs a file";
      if (out.empty()) return std::string(name) + ": the file name is empty";
      return {};
    };
    auto intOption = [&](const char* name, long low, long high, int& target) -> std::string {
      std::string text;
      long number = 0;
      if (!value(text)) return std::string(name) + " needs a value";
      if (!ParseInt(text, low, high, number)) {
        return std::string(name) + ": " + RangeMessage(low, high);
      }
      target = static_cast<int>(number);
      return {};
    };
    std::string problem;
    if (a == "-h" || a == "--help") {
      o.showHelp = true;
    } else if (a == "--host") {
      if (!value(o.settings.host)) {
        problem = "--host needs a value";
      } else if (o.settings.host.empty()) {
        problem = "--host: the host name is empty";
      }
    } else if (a == "--port") {
      problem = intOption("--port", kMinPort, kMaxPort, o.settings.port);
    } else if (a == "--users") {
      problem = intOption("--users", 1, kMaxRunnerUserCount, o.settings.userCount);
    } else if (a == "--iterations") {
      problem = intOption("--iterations", 1, kMaxIterations, o.settings.iterations);
      iterationsGiven = true;
    } else if (a == "--io-threads") {
      problem = intOption("--io-threads", 1, kMaxIoThreads, o.ioThreads);
    } else if (a == "--pause-ms") {
      problem = intOption("--pause-ms", 0, 60000, o.pauseMs);
    } else if (a == "--connect-timeout-ms") {
      problem = intOption("--connect-timeout-ms", 0, kMaxTimeoutMs, o.settings.connectTimeoutMs);
    } else if (a == "--timeout-ms") {
      problem = intOption("--timeout-ms", 0, kMaxTimeoutMs, o.settings.exchangeTimeoutMs);
    } else if (a == "--duration") {
      loadOptionGiven = true;
      std::string text;
      if (!value(text)) {
        problem = "--duration needs a time, such as 30s or 10m";
      } else if (auto ms = ParseDurationText(text)) {
        o.load.durationMs = *ms;
      } else {
        problem = "--duration \"" + text + "\": write a time such as 500ms, 30s, 10m or 2h";
      }
    } else if (a == "--rate") {
      loadOptionGiven = true;
      std::string text;
      if (!value(text)) {
        problem = "--rate needs a number of requests per second";
      } else if (!ParseDecimal(text, 0, kMaxRate, o.load.rate) || o.load.rate <= 0) {
        problem = "--rate: enter a number of requests per second above 0, up to 10000000";
      }
    } else if (a == "--stages") {
      loadOptionGiven = true;
      std::string text;
      if (!value(text)) {
        problem = "--stages needs a list such as 30s:0-500,5m:500,30s:500-0";
      } else {
        ParsedStages stages = ParseStagesText(text);
        if (!stages.error.empty()) {
          problem = "--stages: " + stages.error;
        } else {
          o.load.stages = std::move(stages.stages);
        }
      }
    } else if (a == "--think-ms") {
      loadOptionGiven = true;
      std::string text;
      if (!value(text)) {
        problem = "--think-ms needs A-B milliseconds";
      } else if (!ParseMsRange(text, o.load.thinkMinMs, o.load.thinkMaxMs)) {
        problem = "--think-ms: write A-B milliseconds with A no more than B, up to " +
                  std::to_string(kMaxThinkMs);
      }
    } else if (a == "--pacing-ms") {
      loadOptionGiven = true;
      problem = intOption("--pacing-ms", 0, kMaxThinkMs, o.load.pacingMs);
    } else if (a == "--data") {
      loadOptionGiven = true;
      problem = path("--data", o.load.dataFile);
    } else if (a == "--data-order") {
      loadOptionGiven = true;
      std::string text;
      if (!value(text)) {
        problem = "--data-order needs shared, per-user or random";
      } else if (auto order = ParseDataOrder(text)) {
        o.load.dataOrder = *order;
      } else {
        problem = "--data-order \"" + text + "\": write shared, per-user or random";
      }
    } else if (a == "--data-wrap") {
      loadOptionGiven = true;
      o.load.dataWrap = true;
    } else if (a == "--load-profile") {
      problem = path("--load-profile", o.loadProfilePath);
    } else if (a == "--no-connect") {
      o.settings.prefixConnect = false;
    } else if (a == "--no-disconnect") {
      o.settings.suffixDisconnect = false;
    } else if (a == "--no-progress") {
      o.progress = false;
    } else if (a == "--log") {
      problem = path("--log", o.logPath);
    } else if (a == "--jsonl") {
      problem = path("--jsonl", o.jsonlPath);
    } else if (a == "--report") {
      problem = path("--report", o.reportPath);
    } else if (a == "--summary-json") {
      problem = path("--summary-json", o.summaryJsonPath);
    } else if (a == "--threshold") {
      std::string text;
      if (!value(text)) {
        problem = "--threshold needs an expression, such as p95<20ms";
      } else {
        report::ParsedThreshold threshold = report::ParseThreshold(text);
        if (threshold.threshold) {
          o.thresholds.push_back(std::move(*threshold.threshold));
        } else {
          problem = "--threshold \"" + text + "\": " + threshold.error;
        }
      }
    } else if (a == "--max-errors") {
      std::string text;
      if (!value(text)) {
        problem = "--max-errors needs a value";
      } else if (!ParseDecimal(text, 0, 100, o.maxErrorsPercent)) {
        problem = "--max-errors: enter a percentage between 0 and 100";
      }
    } else if (a == "--rampup") {
      std::string text;
      if (!value(text)) {
        problem = "--rampup needs INITIAL,STEP,MAX,MS";
      } else {
        std::stringstream parts(text);
        std::string part;
        std::vector<long> numbers;
        while (std::getline(parts, part, ',')) {
          long n = 0;
          if (!ParseInt(part, 0, 100000000, n)) break;
          numbers.push_back(n);
        }
        if (numbers.size() != 4 || !parts.eof()) {
          problem = "--rampup needs four numbers: INITIAL,STEP,MAX,MS";
        } else {
          o.rampup = RampupSettings{true, int(numbers[0]), int(numbers[1]), int(numbers[2]),
                                    int(numbers[3])};
          if (auto message = ValidateRampupSettings(o.rampup)) problem = "--rampup: " + *message;
        }
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      problem = "unknown option " + a;
    } else if (o.requestFile.empty()) {
      o.requestFile = a;
    } else {
      problem = "only one request file can be sent";
    }
    if (!problem.empty()) return fail(problem);
  }
  if (!o.showHelp && o.requestFile.empty()) return fail("a request file is needed");
  if (auto problem = ValidateRunSettings(o.settings, kMaxRunnerUserCount)) {
    return fail("--" + problem->field + ": " + problem->message);
  }
  if (!o.loadProfilePath.empty() && loadOptionGiven) {
    return fail(
        "--load-profile holds the load settings: give them in the file or as options, "
        "not both");
  }
  // Iterations given with a duration or a rate cap the run; without, time alone ends it.
  o.load.iterationsCap = iterationsGiven && (o.load.durationMs > 0 || o.load.openModel());
  if (auto problem = ValidateLoadProfile(o.load)) return fail(*problem);
  if (o.load.openModel() && o.rampup.rampupEnabled) {
    return fail("--rampup and an arrival rate cannot go together: --stages ramps the rate");
  }
  parsed.options = std::move(o);
  return parsed;
}

}  // namespace corvane
