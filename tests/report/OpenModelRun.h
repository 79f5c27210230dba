// A small open-model run made by the real statistics: requests that were answered, each with
// its server time and its latency from the intended start, and requests the schedule dropped.
//
//   RATE  4 sent and answered OK (server 1-4 ms, from the intended start 5, 10, 15, 20 ms),
//         2 dropped
//   SHIP  2 sent: one answered with error 502 (server 2 ms, intended 30 ms), one without an
//         answer in time (TMO); 1 dropped
//   VOID  3 dropped, none sent
//
// over three seconds; the run took 3 s.
#pragma once

#include <cstdint>

#include "report/RunDescription.h"
#include "stats/RunStatistics.h"

namespace corvane::report::test {

class OpenModelRun {
 public:
  OpenModelRun() : statistics_({"RATE", "SHIP", "VOID"}, 2) {
    statistics_.addPlanned(0, 4);
    statistics_.addPlanned(1, 2);
    for (int i = 0; i < 4; ++i) {
      statistics_.recordAnswer(i, 0, 1000 * (i + 1), "000", true, 300'000 * i, 5000 * (i + 1));
    }
    statistics_.recordAnswer(0, 1, 2000, "502", false, 1'500'000, 30'000);
    statistics_.recordFailure(1, 1, "TMO", 2'400'000);
    statistics_.recordDropped(0, 0, 100'000);
    statistics_.recordDropped(1, 0, 1'200'000);
    statistics_.recordDropped(0, 1, 1'300'000);
    for (std::int64_t at : {2'100'000, 2'200'000, 2'300'000}) statistics_.recordDropped(1, 2, at);
    statistics_.closeAll(2'900'000, 0);
    snapshot = statistics_.snapshot();

    run.host = "127.0.0.1";
    run.port = 1200;
    run.users = 2;
    run.iterations = 1;
    run.pauseMicros = 2000;
    run.load.rate = 5;
    run.load.durationMs = 3000;
    run.load.dataFile = "rows.csv";
    run.load.dataOrder = DataOrder::PerUser;
    run.startTime = 1'700'000'000;
    run.endTime = 1'700'000'003;
    run.seconds = 3.0;
    run.outcome = "Completed";
    run.requests = 6;
  }

  stats::StatisticsSnapshot snapshot;
  RunDescription run;

 private:
  stats::RunStatistics statistics_;
};

}  // namespace corvane::report::test
