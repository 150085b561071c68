// Timers through the real bot and the simulator: a timer stays quiet while no one chats, posts once
// when enough viewer lines came (its own posts coming back through the feed do not count), and a
// restart keeps it with its place in the rotation.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Ticks of 5 ms: a one-minute interval passes in about 0.3 s, so this is some four intervals.
constexpr auto kSeveralIntervals = 1200ms;

// The viewer's line has reached the bot (and been counted) once it is printed.
void viewerSays(BotRun& r, const std::string& sender, const std::string& text) {
  r.deliver(sender, text);
  ASSERT_TRUE(r.bot->waitForLine(sender + ": " + text, kRunWait)) << r.bot->output();
}

TEST(Timers, WaitForChatThenPostOnceAndOutlastARestart) {
  BotRun r(Overrides{{"testing.tickMillis", "5"}});
  r.startSubscribed();
  EXPECT_EQ(r.answersTo("op", "!timer add promo 1 2 Spend your $(pointsname)!"),
            Texts{"@op Timer promo added: every 1 minute after 2 chat lines, 1 text"});
  EXPECT_EQ(r.answersTo("op", "!timer add promo 1 2 Say hi to $(streamer)"),
            Texts{"@op Timer promo: every 1 minute after 2 chat lines, 2 texts"});
  // Off and on again: the timer counts its interval and its lines from here.
  EXPECT_EQ(r.answersTo("op", "!timer off promo"), Texts{"@op Timer promo is off"});
  EXPECT_EQ(r.answersTo("op", "!timer on promo"), Texts{"@op Timer promo is on"});

  r.sim.clearPosts();
  std::this_thread::sleep_for(kSeveralIntervals);
  EXPECT_EQ(postTexts(r.sim), Texts{}) << "posted to an empty chat";
  viewerSays(r, "amy", "hello?");
  std::this_thread::sleep_for(kSeveralIntervals);
  EXPECT_EQ(postTexts(r.sim), Texts{}) << "posted after one line of the two";

  viewerSays(r, "bob", "hi amy");
  ASSERT_TRUE(r.sim.waitForPostText("Spend your Points!", kRunWait)) << r.bot->output();
  // One post for all the intervals missed; its echo is no viewer line, so no second one follows.
  std::this_thread::sleep_for(kSeveralIntervals);
  EXPECT_EQ(postTexts(r.sim), Texts{"Spend your Points!"});
  EXPECT_TRUE(r.waitForFile(
      "timers.txt",
      R"json({"timers": [{"name": "promo", "minutes": 1, "minLines": 2, "on": true, "texts": )json"
      R"json(["Spend your $(pointsname)!", "Say hi to $(streamer)"], "next": 1}]})json"))
      << r.dir.read("timers.txt");

  r.restart();
  EXPECT_TRUE(r.bot->waitForLine("Timers loaded!", kRunWait)) << r.bot->output();
  r.sim.clearPosts();
  std::this_thread::sleep_for(kSeveralIntervals);
  EXPECT_EQ(postTexts(r.sim), Texts{});
  viewerSays(r, "amy", "back again");
  viewerSays(r, "bob", "welcome back");
  // The rotation goes on where it was.
  ASSERT_TRUE(r.sim.waitForPostText(std::string("Say hi to ") + kSimDisplayName, kRunWait))
      << r.bot->output();
  EXPECT_EQ(r.answersTo("op", "!timer list"),
            Texts{"@op Timers: promo (1 min, 2 lines, on, 2 texts)"});
}

}  // namespace
}  // namespace sk::e2e
