/*
 * Checks the worker that pays points to the viewers who chatted, one run every 61 ticks. A test
 * fills the engagement list, drives the worker by step() or run() against a hand-driven ticker,
 * and then compares balances, console and points.txt. A run credits the listed viewers, empties
 * the list, saves, reports, and then tells the pay-out callback. The timer lives on in the worker
 * between steps, so the number of steps taken before decides when the next run comes.
 */
#include "points/activity_worker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fakes.h"

namespace sk {
namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;
// One run prints these three lines, blank ones included, so the number of console lines divided by
// three is the number of runs.
const std::vector<std::string> kRunReport = {"", "Distributed points", ""};

class ActivityWorkerTest : public ::testing::Test {
 protected:
  ActivityWorkerTest() {
    fx.state.settings.enablePoints = true;
    fx.state.settings.pointsPerMinute = 5;
  }
  // Copies the table in its own order, which is that of insertion: "quenwick" stays ahead of
  // "alice". Comparisons with Entries therefore check order as well as balances.
  Entries ledger() const { return {fx.state.points.begin(), fx.state.points.end()}; }
  void chat(const std::string& key) { fx.state.engagementList.add(key); }
  void steps(int n) {
    for (int i = 0; i < n; ++i) worker.step();
  }

  test::Fixture fx;
  test::ManualTicker ticker;
  // Declared last, so it is built after the state, files, console and ticker it is given, and
  // destroyed before them.
  ActivityWorker worker{fx.state, fx.files, fx.console, ticker};
};

// Steps 1 to 60 change nothing; step 61 pays and puts the timer back to 0. The next run therefore
// falls on tick 122, not 120.
TEST_F(ActivityWorkerTest, RunsAfterEverySixtyOneTicks) {
  fx.state.points.set("quenwick", 100);
  chat("alice");
  steps(60);
  EXPECT_EQ(ticker.ticks, 60);
  EXPECT_TRUE(fx.console.lines().empty());
  EXPECT_EQ(fx.dir.read("points.txt"), "");
  EXPECT_EQ(ledger(), (Entries{{"quenwick", 100}}));

  steps(1);
  EXPECT_EQ(ticker.ticks, 61);
  EXPECT_EQ(worker.timer(), 0);
  EXPECT_EQ(fx.console.lines(), kRunReport);
  EXPECT_EQ(ledger(), (Entries{{"quenwick", 100}, {"alice", 5}}));
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"quenwick": 100, "alice": 5})");

  chat("alice");
  steps(60);
  EXPECT_EQ(fx.console.lines().size(), 3u);
  steps(1);
  EXPECT_EQ(ticker.ticks, 122);
  EXPECT_EQ(fx.console.lines().size(), 6u);
  EXPECT_EQ(ledger(), (Entries{{"quenwick", 100}, {"alice", 10}}));
}

// Five lines from each viewer still earn one payment of 5: bob goes from 7 to 12 and carol from
// nothing to 5. Emptying the list is what keeps the second run from paying them again.
TEST_F(ActivityWorkerTest, PaysEachChatterOnceInListOrderAndEmptiesTheList) {
  fx.state.points.set("bob", 7);
  for (int line = 0; line < 5; ++line) {
    chat("carol");
    chat("bob");
  }
  steps(61);
  EXPECT_EQ(ledger(), (Entries{{"bob", 12}, {"carol", 5}}));
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"bob": 12, "carol": 5})");

  steps(61);  // nobody chatted since
  EXPECT_EQ(ledger(), (Entries{{"bob", 12}, {"carol", 5}}));
}

TEST_F(ActivityWorkerTest, RunWithNobodyChattingStillSavesAndReports) {
  fx.state.points.set("quenwick", 100);
  std::vector<std::string> savedAtPayOut;
  // Reads the file inside the callback, so a pay-out told before the save would show up as an old
  // or empty text.
  worker.setOnPaidOut([&] { savedAtPayOut.push_back(fx.dir.read("points.txt")); });
  steps(60);
  EXPECT_TRUE(savedAtPayOut.empty());
  steps(1);
  EXPECT_EQ(fx.console.lines(), kRunReport);
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"quenwick": 100})");
  // The pay-out is told once per run, after its save.
  EXPECT_EQ(savedAtPayOut, std::vector<std::string>{R"({"quenwick": 100})"});
}

// Adding 5 to max - 2 would overflow by 3. That balance is left as it was rather than capped, and
// zed, who comes after it in the list, is still paid.
TEST_F(ActivityWorkerTest, FullBalanceIsSkippedWhileTheOthersArePaid) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  fx.state.points.set("ann", 1);
  fx.state.points.set("rich", max - 2);
  chat("ann");
  chat("rich");
  chat("zed");
  steps(61);
  EXPECT_EQ(ledger(), (Entries{{"ann", 6}, {"rich", max - 2}, {"zed", 5}}));
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_EQ(fx.console.lines(), kRunReport);
}

// With points off, step() returns without waiting for a tick, so 200 steps leave the ticker at 0.
TEST_F(ActivityWorkerTest, DoesNothingWhileThePointsEconomyIsOff) {
  fx.state.settings.enablePoints = false;
  chat("alice");
  steps(200);
  EXPECT_EQ(ticker.ticks, 0);
  EXPECT_TRUE(fx.state.points.empty());
  EXPECT_TRUE(fx.console.lines().empty());
  EXPECT_EQ(fx.dir.read("points.txt"), "");
}

TEST_F(ActivityWorkerTest, RunStopsWhenAsked) {
  for (bool pointsOn : {true, false}) {
    SCOPED_TRACE(pointsOn);
    fx.state.settings.enablePoints = pointsOn;
    // The stop below is asked for at exactly 130. Without this reset the second pass would count
    // on from 130, never meet that value, and join() would wait forever.
    ticker.ticks = 0;
    std::stop_source stop;
    ticker.onTick = [&] {
      if (ticker.ticks == 130) stop.request_stop();
    };
    // run() must keep ticking while points are off as well, though step() alone does not, or the
    // second pass could not reach tick 130.
    std::thread thread([&] { worker.run(stop.get_token()); });
    // Joining first makes it sound to read the tick count and the console, which the thread was
    // changing.
    thread.join();
    EXPECT_EQ(ticker.ticks, 130);
  }
  // Two runs while on (after ticks 61 and 122), none while off.
  EXPECT_EQ(fx.console.lines().size(), 2 * kRunReport.size());
}

}  // namespace
}  // namespace sk
