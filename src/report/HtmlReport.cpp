#include "report/HtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "engine/LoadProfile.h"
#include "files/RequestFile.h"
#include "files/ResultJsonLines.h"
#include "report/StatisticsTable.h"
#include "stats/RunStatistics.h"

namespace corvane::report {

std::string HtmlEscape(std::string_view text) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    const std::size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f ||
                         (length == 2 && c == 0xc2 && bytes[i + 1] <= 0x9f);  // U+0080-U+009F
    if (length == 0 || control) {
      out += kReplacement;
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::optional<std::string> WriteReportFile(const std::string& path, const std::string& content) {
  return WriteFileAt(path, [&](std::ostream& out) { out << content; });
}

namespace {

using stats::SecondSample;
using stats::StatisticsSnapshot;

// ---- charts -------------------------------------------------------------------------------

struct Series {
  const char* name;
  const char* color;
  std::vector<double> values;  // one per sample; NaN leaves a gap
  bool steps = false;          // drawn as a staircase (a count that holds until it changes)
};

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts` parts.
double NiceStep(double range, int parts) {
  if (!(range > 0)) return 1;
  const double raw = range / parts;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double normal = raw / magnitude;
  const double nice = normal <= 1 ? 1 : normal <= 2 ? 2 : normal <= 5 ? 5 : 10;
  return nice * magnitude;
}

std::string Number(double value, int decimals) {
  return FormatNumber(value, decimals);
}

// A tick label with as many decimals as the step needs (0.5 needs one, 20 none).
std::string TickLabel(double value, double step) {
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 3);
  return Number(value, decimals);
}

// A line chart over the seconds of the run: axes with ticks and labels, a legend, one path per
// series. `integral` keeps the y ticks whole (counts of requests and users).
std::string LineChart(const std::string& label, const std::string& yTitle,
                      const std::vector<std::int64_t>& seconds, const std::vector<Series>& series,
                      bool integral) {
  constexpr double kWidth = 960, kHeight = 300;
  constexpr double kLeft = 72, kRight = 24, kTop = 40, kBottom = 52;
  constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;

  const double xMax = std::max<double>(1, seconds.empty() ? 1 : double(seconds.back()));
  double yData = 0;
  for (const Series& s : series) {
    for (double v : s.values) {
      if (!std::isnan(v)) yData = std::max(yData, v);
    }
  }
  double yStep = NiceStep(yData > 0 ? yData : 1, 5);
  if (integral) yStep = std::max(1.0, std::round(yStep));
  const double yMax = std::max(yStep, std::ceil(yData / yStep - 1e-9) * yStep);
  double xStep = std::max(1.0, std::round(NiceStep(xMax, 10)));

  auto x = [&](double second) { return kLeft + second / xMax * kPlotWidth; };
  auto y = [&](double value) { return kTop + kPlotHeight - value / yMax * kPlotHeight; };
  auto at = [](double v) { return Number(v, 1); };

  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 960 300\" role=\"img\" aria-label=\"" +
                    HtmlEscape(label) + "\">\n";
  // Grid lines and y ticks.
  for (double v = 0; v <= yMax * (1 + 1e-9); v += yStep) {
    svg += "<line class=\"grid\" x1=\"" + at(kLeft) + "\" y1=\"" + at(y(v)) + "\" x2=\"" +
           at(kLeft + kPlotWidth) + "\" y2=\"" + at(y(v)) + "\"/>";
    svg += "<text class=\"tick\" x=\"" + at(kLeft - 8) + "\" y=\"" + at(y(v) + 4) +
           "\" text-anchor=\"end\">" + TickLabel(v, yStep) + "</text>\n";
  }
  // X ticks.
  for (double s = 0; s <= xMax + 1e-9; s += xStep) {
    svg += "<line class=\"axis\" x1=\"" + at(x(s)) + "\" y1=\"" + at(kTop + kPlotHeight) +
           "\" x2=\"" + at(x(s)) + "\" y2=\"" + at(kTop + kPlotHeight + 5) + "\"/>";
    svg += "<text class=\"tick\" x=\"" + at(x(s)) + "\" y=\"" + at(kTop + kPlotHeight + 19) +
           "\" text-anchor=\"middle\">" + Number(s, 0) + "</text>\n";
  }
  // Axes and their titles.
  svg += "<line class=\"axis\" x1=\"" + at(kLeft) + "\" y1=\"" + at(kTop) + "\" x2=\"" + at(kLeft) +
         "\" y2=\"" + at(kTop + kPlotHeight) + "\"/>";
  svg += "<line class=\"axis\" x1=\"" + at(kLeft) + "\" y1=\"" + at(kTop + kPlotHeight) +
         "\" x2=\"" + at(kLeft + kPlotWidth) + "\" y2=\"" + at(kTop + kPlotHeight) + "\"/>\n";
  svg += "<text class=\"title\" x=\"" + at(kLeft + kPlotWidth / 2) + "\" y=\"" + at(kHeight - 10) +
         "\" text-anchor=\"middle\">seconds since the start of the run</text>\n";
  svg += "<text class=\"title\" transform=\"translate(16 " + at(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + HtmlEscape(yTitle) + "</text>\n";

  // The series, each a path that breaks where a value is missing; a few points get markers.
  const bool markers = seconds.size() <= 40;
  for (const Series& s : series) {
    std::string path;
    std::string dots;
    bool open = false;
    for (std::size_t i = 0; i < seconds.size() && i < s.values.size(); ++i) {
      const double v = s.values[i];
      if (std::isnan(v)) {
        open = false;
        continue;
      }
      const double px = x(double(seconds[i])), py = y(v);
      if (!open) {
        path += 'M';
      } else if (s.steps) {
        path.append("H").append(at(px)).append("V").append(at(py));
      } else {
        path += 'L';
      }
      if (!open || !s.steps) path.append(at(px)).append(" ").append(at(py));
      open = true;
      if (markers) {
        dots += "<circle cx=\"" + at(px) + "\" cy=\"" + at(py) + "\" r=\"2.5\" fill=\"" + s.color +
                "\"/>";
      }
    }
    if (!path.empty()) {
      svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + s.color +
             "\" stroke-width=\"2\"/>" + dots + "\n";
    }
  }

  // The legend, above the plot on the right.
  double legendX = kLeft + kPlotWidth;
  for (auto s = series.rbegin(); s != series.rend(); ++s) {
    const double width = 30 + 7.5 * double(std::string_view(s->name).size());
    legendX -= width;
    svg += "<rect x=\"" + at(legendX) + "\" y=\"14\" width=\"16\" height=\"4\" fill=\"" + s->color +
           "\"/><text class=\"legend\" x=\"" + at(legendX + 21) + "\" y=\"20\">" +
           HtmlEscape(s->name) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

// ---- page parts ---------------------------------------------------------------------------

constexpr const char* kStyle = R"(
:root { color-scheme: light; }
body { font-family: "DejaVu Sans", "Roboto", Arial, Helvetica, sans-serif; margin: 0;
       background: #f4f6f9; color: #1d2733; font-size: 14px; }
header { background: #1f3b57; color: #fff; padding: 18px 28px; }
header h1 { margin: 0 0 4px 0; font-size: 22px; font-weight: 600; }
header p { margin: 0; color: #c9d6e3; }
main { padding: 8px 28px 28px 28px; max-width: 1400px; }
section { background: #fff; border: 1px solid #d8dee6; border-radius: 6px; margin: 16px 0;
          padding: 12px 18px; }
h2 { font-size: 17px; margin: 4px 0 12px 0; color: #1f3b57; }
.tiles { display: flex; flex-wrap: wrap; gap: 10px; }
.tile { border: 1px solid #d8dee6; border-radius: 5px; padding: 8px 14px; min-width: 110px;
        background: #f8fafc; }
.tile .label { color: #5b6b7c; font-size: 12px; }
.tile .value { font-size: 20px; font-weight: 600; }
.good { color: #1e7b34; }
.bad { color: #b3261e; }
table { border-collapse: collapse; }
th, td { padding: 4px 8px; border-bottom: 1px solid #e3e8ee; text-align: right;
         white-space: nowrap; }
table.statistics { font-size: 13px; }
th { background: #e9eef4; color: #1f3b57; font-weight: 600; }
td.name, th.name { text-align: left; }
tr.total td { font-weight: 600; background: #f3f6fa; }
/* Its headings wrap between words, so that the statistics table fits the width of the page
   instead of scrolling; the figures stay on one line each. */
table.statistics th { white-space: normal; vertical-align: bottom; }
table.statistics th, table.statistics td { padding: 4px 6px; }
table.settings td, table.settings th { text-align: left; }
table.settings th { background: none; color: #5b6b7c; font-weight: normal; }
.scroll { overflow-x: auto; }
svg.chart { width: 100%; height: auto; max-width: 960px; display: block; }
svg .grid { stroke: #e3e8ee; stroke-width: 1; }
svg .axis { stroke: #5b6b7c; stroke-width: 1; }
svg text { font-family: inherit; fill: #3b4a5a; }
svg .tick { font-size: 11px; }
svg .title { font-size: 12px; }
svg .legend { font-size: 12px; }
.note { color: #5b6b7c; }
/* On paper: the page turned, smaller type and tighter cells, so that every column of the
   statistics table is on the sheet; no colour that the printer may leave out carries text. */
@media print {
  @page { size: landscape; margin: 10mm; }
  body { background: #fff; font-size: 11px; }
  header { background: none; color: #1d2733; padding: 0 0 6px 0;
           border-bottom: 2px solid #1f3b57; }
  header p { color: #5b6b7c; }
  main { padding: 0; max-width: none; }
  section { border: none; border-radius: 0; margin: 12px 0; padding: 0; }
  h2 { break-after: avoid; }
  .scroll { overflow: visible; }
  table.statistics { font-size: 10px; }
  table.statistics th, table.statistics td { padding: 2px 4px; }
  tr, figure, .tile { break-inside: avoid; }
}
)";

std::string Row(const std::string& name, const std::string& value) {
  return "<tr><th>" + HtmlEscape(name) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
}

std::string Tile(const std::string& label, const std::string& value, const char* tone = "") {
  return std::string("<div class=\"tile\"><div class=\"label\">") + HtmlEscape(label) +
         "</div><div class=\"value " + tone + "\">" + HtmlEscape(value) + "</div></div>\n";
}

std::string Limit(int ms) {
  return ms > 0 ? std::to_string(ms) + " ms" : "none";
}

// The load profile, for a run that has one beyond its users and iterations.
std::string LoadRows(const LoadProfile& load) {
  std::string html;
  if (load.openModel()) {
    html += Row("Load model",
                "open: requests start on an arrival schedule, answered or not; one that finds "
                "no free connection is dropped");
    if (load.stages.empty()) {
      html += Row("Arrival rate", RateText(load.rate) + " requests per second");
    } else {
      html += Row("Rate stages", StagesText(load.stages));
    }
  } else {
    html += Row("Load model", "closed: a user sends its next request once the last is answered");
  }
  const std::int64_t planned = load.plannedMs();
  html += Row("Duration", planned > 0 ? DurationText(planned) +
                                            (load.iterationsCap && load.durationMs > 0
                                                 ? ", or the iterations when they end sooner"
                                                 : "")
                                      : "none: the iterations end the run");
  if (load.thinkMaxMs > 0) {
    html += Row("Think time", std::to_string(load.thinkMinMs) + "\u2013" +
                                  std::to_string(load.thinkMaxMs) + " ms between two requests");
  }
  if (load.pacingMs > 0) {
    html += Row("Pacing", std::to_string(load.pacingMs) + " ms an iteration at least");
  }
  if (!load.dataFile.empty()) {
    html += Row("Data file", load.dataFile + " (rows " + DataOrderName(load.dataOrder) +
                                 (load.dataWrap ? ", from the first again when they run out" : "") +
                                 ")");
  }
  return html;
}

std::string SettingsSection(const RunDescription& run) {
  // Each row's heading is its first cell, a row header by its place.
  std::string html =
      "<section id=\"settings\"><h2>Settings</h2><table class=\"settings\">\n<tbody>\n";
  html += Row("Server", run.host + ":" + std::to_string(run.port));
  html += Row(run.rampup        ? "Users (rampup)"
              : run.openModel() ? "Users (connections the schedule may keep busy)"
                                : "Users",
              std::to_string(run.users));
  if (run.processes > 1) html += Row("Processes", std::to_string(run.processes));
  html += Row("Iterations", std::to_string(run.iterations));
  html += Row("Pause in each exchange", FormatMillis(run.pauseMicros) + " ms, three times");
  html += Row("CONNECT / DISCONNECT",
              std::string(run.connect ? "yes" : "no") + " / " + (run.disconnect ? "yes" : "no"));
  html += Row("Connect time limit", Limit(run.connectTimeoutMs));
  html += Row("Exchange time limit", Limit(run.exchangeTimeoutMs));
  if (run.rampup) {
    html += Row("Rampup", std::to_string(run.rampupInitialUsers) + " users, then " +
                              std::to_string(run.rampupStepUsers) + " more every " +
                              std::to_string(run.rampupTimeMs) + " ms up to " +
                              std::to_string(run.rampupMaximumUsers));
    std::string steps;
    for (std::size_t i = 0; i < run.rampupSteps.size(); ++i) {
      if (i > 0) steps += ", ";
      steps += "+" + std::to_string(run.rampupSteps[i]);
    }
    html += Row("Rampup steps", steps + " (" + std::to_string(run.rampupSteps.size()) + " steps)");
  }
  if (!run.load.closedDefault()) html += LoadRows(run.load);
  html += Row("Start", FormatDateTime(run.startTime));
  html += Row("End", FormatDateTime(run.endTime));
  // The page's one duration: the run's own, on which every rate is based.
  html += Row("Time taken", FormatDuration(run.seconds));
  html += Row("Outcome", run.outcome);
  if (!run.endNote.empty()) html += Row("Ended early", run.endNote);
  html += "</tbody></table></section>\n";
  return html;
}

std::string SummarySection(const RunDescription& run, const StatisticsRow& total,
                           const std::vector<ThresholdResult>& thresholds) {
  std::string html = "<section id=\"summary\"><h2>Summary</h2><div class=\"tiles\">\n";
  const Verdict verdict = JudgeRun(run, total, thresholds);
  html += Tile("Outcome", verdict.text, verdict.passed ? "good" : "bad");
  html += Tile("Requests", std::to_string(total.requests));
  html += Tile("Answered", std::to_string(total.answered));
  html += Tile("OK", std::to_string(total.ok));
  // Dropped requests were meant to be sent: they count as failed.
  const std::uint64_t failed = total.failed();
  html +=
      Tile("Failed", std::to_string(failed) + " (" + FormatNumber(total.failedPercent(), 2) + "%)",
           failed > 0 ? "bad" : "good");
  html += Tile("Answered per second", FormatNumber(total.requestsPerSecond, 1));
  auto time = [&](double micros) {
    return total.timed ? FormatMillis(micros) + " ms" : std::string(kNoTime);
  };
  html += Tile("Server mean", time(total.mean));
  html += Tile("Server p95", time(static_cast<double>(total.p95)));
  html += Tile("Server p99", time(static_cast<double>(total.p99)));
  if (run.openModel()) {
    html +=
        Tile("Dropped",
             std::to_string(total.dropped) + " (" + FormatNumber(total.droppedPercent(), 2) + "%)",
             total.dropped > 0 ? "bad" : "good");
    auto intended = [&](std::int64_t micros) {
      return total.intendedTimed ? FormatMillis(micros) + " ms" : std::string(kNoTime);
    };
    html += Tile("Intended p95", intended(total.intendedP95));
    html += Tile("Intended p99", intended(total.intendedP99));
  }
  if (!thresholds.empty()) {
    const auto held = std::count_if(thresholds.begin(), thresholds.end(),
                                    [](const ThresholdResult& r) { return r.held; });
    html +=
        Tile("Thresholds held", std::to_string(held) + " of " + std::to_string(thresholds.size()),
             held == static_cast<long>(thresholds.size()) ? "good" : "bad");
  }
  html += "</div>\n";
  if (run.usersNotStarted > 0) {
    html += "<p class=\"note\">" + std::to_string(run.usersNotStarted) +
            (run.usersNotStarted == 1 ? " user was" : " users were") +
            " not started; their requests are counted as failed:</p>\n<ul class=\"note\">\n";
    for (const auto& [reason, users] : run.notStartedReasons) {
      html += "<li>" + std::to_string(users) + ": " + HtmlEscape(reason) + "</li>\n";
    }
    html += "</ul>\n";
  }
  html +=
      "<p class=\"note\">Server times run from a request's last byte sent to its "
      "response's last byte received; the tester's own pauses are not in them.</p>\n";
  if (run.openModel()) {
    html +=
        "<p class=\"note\">Intended times run from when the arrival schedule meant a request "
        "to start to its response's last byte received: a wait for a free connection or behind "
        "a stalled server counts for every request it held back. Dropped requests found no free "
        "connection, were never sent, and count as failed.</p>\n";
  }
  html += "</section>\n";
  return html;
}

std::string StatisticsSection(const std::vector<StatisticsRow>& rows,
                              const std::vector<std::string>& codes, bool openModel) {
  const StatisticsColumns columns{.openModel = openModel, .unanswered = true};
  std::string html =
      "<section id=\"statistics\"><h2>Statistics</h2><div class=\"scroll\"><table "
      "class=\"statistics\">\n<thead><tr>";
  const std::vector<std::string> headings = StatisticsHeadings(codes, columns);
  for (std::size_t c = 0; c < headings.size(); ++c) {
    html += std::string(c == 0 ? "<th class=\"name\" scope=\"col\">" : "<th scope=\"col\">") +
            HtmlEscape(headings[c]) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    html += i == 0 ? "<tr class=\"total\">" : "<tr>";
    const std::vector<std::string> cells = StatisticsCells(rows[i], codes, columns);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      html += std::string(c == 0 ? "<td class=\"name\">" : "<td>") + HtmlEscape(cells[c]) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</tbody></table></div>";
  if (openModel) {
    html += std::string("<p class=\"note\">") + HtmlEscape(kDroppedNote) + " " +
            HtmlEscape(kServerTimeNote) + " " + HtmlEscape(kIntendedTimeNote) + "</p>\n";
  }
  html += "</section>\n";
  return html;
}

std::string CodesSection(const StatisticsSnapshot& snapshot, double seconds) {
  if (snapshot.byCode.empty()) return {};
  std::string html =
      "<section id=\"codes\"><h2>Responses by error code</h2><table class=\"codes\">\n"
      "<thead><tr><th class=\"name\" scope=\"col\">Code</th><th scope=\"col\">Requests</th>"
      "<th scope=\"col\">Share</th><th scope=\"col\">Server p50 ms</th>"
      "<th scope=\"col\">Server p95 ms</th><th scope=\"col\">Server max ms</th></tr></thead>\n"
      "<tbody>\n";
  // Every request that ended with a code, answered or given one by the tester (TMO, OOS).
  const double ended = static_cast<double>(snapshot.total.ok + snapshot.total.errors);
  for (const stats::GroupStatistics& g : snapshot.byCode) {
    const StatisticsRow r = RowOf(g, seconds, CodeLabel(g.name));
    const std::uint64_t count = r.ok + r.errors;
    html += "<tr><td class=\"name\">" + HtmlEscape(r.name) + "</td><td>" + std::to_string(count) +
            "</td><td>" + FormatNumber(ended > 0 ? 100.0 * double(count) / ended : 0, 2) + "%</td>";
    if (r.timed) {
      html += "<td>" + FormatMillis(r.p50) + "</td><td>" + FormatMillis(r.p95) + "</td><td>" +
              FormatMillis(r.max) + "</td>";
    } else {
      html += "<td>–</td><td>–</td><td>–</td>";
    }
    html += "</tr>\n";
  }
  html += "</tbody></table></section>\n";
  return html;
}

std::string ThresholdsSection(const std::vector<ThresholdResult>& thresholds) {
  if (thresholds.empty()) return {};
  std::string html =
      "<section id=\"thresholds\"><h2>Thresholds</h2><table class=\"thresholds\">\n"
      "<thead><tr><th class=\"name\" scope=\"col\">Threshold</th>"
      "<th class=\"name\" scope=\"col\">Result</th>"
      "<th class=\"name\" scope=\"col\">Measured</th></tr></thead>\n<tbody>\n";
  for (const ThresholdResult& r : thresholds) {
    html += "<tr><td class=\"name\">" + HtmlEscape(r.threshold.text) + "</td><td class=\"name " +
            (r.held ? "good" : "bad") + "\">" + ResultWord(r) + "</td><td class=\"name\">" +
            HtmlEscape(MeasuredText(r)) + "</td></tr>\n";
  }
  html += "</tbody></table></section>\n";
  return html;
}

std::string ChartsSection(const StatisticsSnapshot& snapshot, bool rampup, bool openModel) {
  std::string html = "<section id=\"charts\"><h2>Over time</h2>\n";
  const std::vector<SecondSample>& samples = snapshot.perSecond;
  if (samples.empty()) {
    html += "<p class=\"note\">No second of the run was closed, so there is nothing to draw.</p>";
    return html + "</section>\n";
  }
  std::vector<std::int64_t> seconds;
  Series requests{"requests", "#2f6fb0", {}}, errors{"errors", "#c0392b", {}};
  Series users{"active users", "#2e8b57", {}, true};
  Series p50{"p50", "#2f6fb0", {}}, p95{"p95", "#e08e0b", {}}, p99{"p99", "#c0392b", {}};
  Series dropped{"dropped", "#7d3c98", {}}, intendedP99{"intended p99", "#7d3c98", {}};
  for (const SecondSample& s : samples) {
    seconds.push_back(s.second);
    requests.values.push_back(double(s.requests));
    errors.values.push_back(double(s.errors));
    users.values.push_back(double(s.activeUsers));
    // A second without answers has no response times: the lines break there.
    const double none = std::nan("");
    p50.values.push_back(s.requests > 0 ? double(s.p50) / 1000 : none);
    p95.values.push_back(s.requests > 0 ? double(s.p95) / 1000 : none);
    p99.values.push_back(s.requests > 0 ? double(s.p99) / 1000 : none);
    dropped.values.push_back(double(s.dropped));
    intendedP99.values.push_back(s.requests > 0 ? double(s.intendedP99) / 1000 : none);
  }
  if (openModel) {
    html +=
        "<figure><figcaption>Requests and errors answered per second, and requests dropped "
        "(no free connection)</figcaption>\n" +
        LineChart("Requests, errors and dropped requests per second", "per second", seconds,
                  {requests, errors, dropped}, true) +
        "</figure>\n";
  } else {
    html += "<figure><figcaption>Requests and errors answered per second</figcaption>\n" +
            LineChart("Requests and errors per second", "per second", seconds, {requests, errors},
                      true) +
            "</figure>\n";
  }
  html += std::string("<figure><figcaption>Active users") +
          (rampup ? " (the steps of the rampup)" : "") + "</figcaption>\n" +
          LineChart("Active users", "users", seconds, {users}, true) + "</figure>\n";
  if (openModel) {
    html +=
        "<figure><figcaption>Server times per second (p50, p95, p99) and the p99 from the "
        "intended start</figcaption>\n" +
        LineChart("Server times and intended p99 per second", "milliseconds", seconds,
                  {p50, p95, p99, intendedP99}, false) +
        "</figure>\n";
  } else {
    html += "<figure><figcaption>Server times per second (p50, p95, p99)</figcaption>\n" +
            LineChart("Server times per second", "milliseconds", seconds, {p50, p95, p99}, false) +
            "</figure>\n";
  }
  if (snapshot.unplaced > 0) {
    html += "<p class=\"note\">" + std::to_string(snapshot.unplaced) +
            " answers count in the tables but in no second of these charts: they were recorded "
            "after their second had been closed.</p>\n";
  }
  return html + "</section>\n";
}

}  // namespace

std::string HtmlReport(const RunDescription& run, const StatisticsSnapshot& snapshot,
                       const std::vector<ThresholdResult>& thresholds) {
  const std::vector<StatisticsRow> rows = StatisticsRows(snapshot, run.seconds);
  const std::string target = run.host + ":" + std::to_string(run.port);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Everything the page shows is inside it; it may load nothing.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Corvane run report: " +
      HtmlEscape(target) + ", " + HtmlEscape(FormatDateTime(run.startTime)) + "</title>\n<style>" +
      kStyle + "</style>\n</head>\n<body>\n<header><h1>Corvane Stress Tester: run report</h1><p>" +
      HtmlEscape(target) + " · " + HtmlEscape(FormatDateTime(run.startTime)) + " · " +
      HtmlEscape(JudgeRun(run, rows.front(), thresholds).text) + "</p></header>\n<main>\n";
  html += SummarySection(run, rows.front(), thresholds);
  html += SettingsSection(run);
  html += ThresholdsSection(thresholds);
  html += StatisticsSection(rows, ErrorCodes(snapshot), run.openModel());
  html += CodesSection(snapshot, run.seconds);
  html += ChartsSection(snapshot, run.rampup, run.openModel());
  html += "</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace corvane::report
