#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/LoadProfile.h"
#include "engine/NotificationPump.h"
#include "engine/RampupSchedule.h"
#include "engine/RunPlan.h"
#include "engine/RunSettings.h"
#include "engine/RunTimes.h"

namespace corvane {
namespace {

TEST(RampupSchedule, UsersStartedAtEachPoint) {
  const struct {
    int initial, step, maximum;
    std::vector<int> counts;
  } cases[] = {
      {1, 1, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {1, 3, 10, {1, 3, 3, 3}},
      {1, 4, 10, {1, 4, 4, 1}},
      {5, 2, 5, {5}},
      {20, 1, 10, {20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RampupStartCounts(c.initial, c.step, c.maximum), c.counts)
        << c.initial << "," << c.step << "," << c.maximum;
  }
  EXPECT_EQ(RampupPausesPerStep(1000), 10);
  EXPECT_EQ(RampupPausesPerStep(150), 2);
  EXPECT_EQ(RampupPausesPerStep(100), 1);
}

// The progress range: every planned row of a run that its iterations end, none of a run whose
// rows are made as it goes.
TEST(RunPlan, RowsArePlannedOnlyWhenTheIterationsEndTheRun) {
  RunPlan plan;
  plan.settings.userCount = 3;
  plan.settings.iterations = 4;
  plan.requests = std::make_shared<const std::vector<QueuedRequest>>(
      std::vector<QueuedRequest>{{true, 1, "RATE|A|"}, {true, 2, "RATE|B|"}});
  plan.rampup = {.initialUsers = 1, .stepUsers = 3, .maximumUsers = 10};
  const struct {
    const char* what;
    std::int64_t durationMs;
    double rate;
    std::vector<RateStage> stages;
    bool rampup;
    long rows;
  } cases[] = {
      {"closed, iterations", 0, 0, {}, false, 3 * 4 * 2},
      {"closed, rampup of 1+3+3+3 users", 0, 0, {}, true, 10 * 4 * 2},
      {"duration", 5000, 0, {}, false, 0},
      {"steady rate", 0, 10, {}, false, 0},
      {"stages", 0, 0, {{1000, 1, 5}}, false, 0},
  };
  for (const auto& c : cases) {
    plan.load = LoadProfile{};
    plan.load.durationMs = c.durationMs;
    plan.load.rate = c.rate;
    plan.load.stages = c.stages;
    plan.rampup.rampupEnabled = c.rampup;
    EXPECT_EQ(plan.load.rowsMadeAsItGoes(), c.rows == 0) << c.what;
    EXPECT_EQ(plan.plannedRows(), c.rows) << c.what;
  }
}

// Each arrival starts where the rate has brought k + 1/2 requests: in a steady stage at even
// spacing from the stage's own start, in a rising one ever closer together.
TEST(ArrivalSchedule, ArrivalsStartWhereTheirStageHasBroughtThem) {
  // 2/s for 1 s, 4/s for 1 s, then 0 rising to 2/s over 2 s: 2 + 4 + 2 arrivals.
  ArrivalSchedule schedule({{1000, 2, 2}, {1000, 4, 4}, {2000, 0, 2}});
  const std::optional<std::int64_t> expected[] = {
      250'000,      750'000,                          // the first stage
      1'125'000,    1'375'000, 1'625'000, 1'875'000,  // the second, from its start at 1 s
      3'000'000,    3'732'051,                        // the third: 2 s + 1 s, 2 s + sqrt(3) s
      std::nullopt,                                   // past the schedule's end
  };
  for (std::uint64_t k = 0; k < std::size(expected); ++k) {
    EXPECT_EQ(schedule.startOf(k), expected[k]) << "arrival " << k;
  }
  // Lookups that go back find the same starts.
  EXPECT_EQ(schedule.startOf(1), expected[1]);
  EXPECT_EQ(schedule.startOf(4), expected[4]);
}

TEST(Settings, RangesAreChecked) {
  RunSettings s;
  EXPECT_FALSE(ValidateRunSettings(s).has_value());
  const struct {
    void (*change)(RunSettings&);
    const char* field;
    const char* message;
  } cases[] = {
      {[](RunSettings& r) { r.port = 0; }, "port", "Please enter an integer between 1 and 65535."},
      {[](RunSettings& r) { r.port = 70000; }, "port",
       "Please enter an integer between 1 and 65535."},
      {[](RunSettings& r) { r.userCount = 10001; }, "userCount",
       "Please enter an integer between 1 and 10000."},
      {[](RunSettings& r) { r.iterations = 0; }, "iterations",
       "Please enter an integer between 1 and 10000."},
      {[](RunSettings& r) { r.host = std::string(101, 'h'); }, "host",
       "Enter no more than 100 characters."},
  };
  for (const auto& c : cases) {
    RunSettings changed;
    c.change(changed);
    const auto problem = ValidateRunSettings(changed);
    ASSERT_TRUE(problem.has_value()) << c.field;
    EXPECT_EQ(problem->field, c.field);
    EXPECT_EQ(problem->message, c.message);
  }
  EXPECT_EQ(ValidateRampupSettings(RampupSettings{true, 1, 1, 10, 99}),
            "Please enter an integer between 100 and 1000000.");
  EXPECT_FALSE(ValidateRampupSettings(RampupSettings{true, 1, 1, 10, 5000}).has_value());
  EXPECT_TRUE(ValidateRampupSettings(RampupSettings{true, 0, 1, 10, 1000}).has_value());
}

TEST(RunTimes, SpansShowWithinTheirUnits) {
  EXPECT_EQ(FormatSpanHms(7), "00:00:07");
  EXPECT_EQ(FormatSpanHms(25 * 3600), "01:00:00");
  EXPECT_EQ(FormatSpanMs(3600 + 5 * 60 + 3), "05:03");
  EXPECT_EQ(FormatSpanMs(-4), "00:00");
  const std::string summary = SummaryStatusText(1000, 1007);
  EXPECT_EQ(summary.substr(0, 12), "Start Time- ");
  EXPECT_EQ(summary.substr(20, 12), "\t End Time- ");
  EXPECT_EQ(summary.substr(summary.size() - 22), "\t Time Taken- 00:00:07");

  const std::string start = StartStatusText(1000) + "\t ";
  EXPECT_EQ(RampupTailStatusText(1000, 10, 10, 3),
            start + "All 10 users started; 3 still running...");
  EXPECT_EQ(RampupTailStatusText(1000, 1, 1, 1), start + "All 1 user started; 1 still running...");
  EXPECT_EQ(RampupTailStatusText(1000, 8, 10, 0),
            start + "8 of 10 users started; 0 still running...");
}

// Notifications fold into one pending mark that wakes the owner once, and the owner takes the
// next one only when the interval since the last has passed.
TEST(NotificationPump, FoldsNotificationsAndKeepsTheOwnersRhythm) {
  std::atomic<int> wakes{0};
  NotificationPump pump([&] { ++wakes; });
  EXPECT_EQ(pump.dueIn().count(), 0);  // nothing taken yet: due at once
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) pump.notify();
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) pump.notify();
  });
  a.join();
  b.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(pump.take());
  EXPECT_FALSE(pump.take());
  // Just taken: the next is due after (most of) the interval, never later.
  EXPECT_GT(pump.dueIn().count(), 0);
  EXPECT_LE(pump.dueIn(), kNotificationInterval);
  pump.notify();
  EXPECT_EQ(wakes.load(), 2);
  const auto before = std::chrono::steady_clock::now();
  pump.take();
  pump.notify();
  EXPECT_TRUE(pump.waitAndTake(std::chrono::seconds(5)));
  // waitAndTake waited for the interval before taking.
  EXPECT_GE(std::chrono::steady_clock::now() - before, kNotificationInterval);
}

}  // namespace
}  // namespace corvane
