// Timers: the !timer commands and their answers, the worker's intervals, chat minimums and
// rotation driven by a manual ticker, the idle wait, and what timers.txt keeps across a restart;
// and the timed message, the one reserved timer that the same worker posts.
#include "timers/timers.h"
#include "timers/timed_message.h"
#include "timers/timers_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/deadline.h"
#include "support/fakes.h"

namespace sk {
namespace {

using namespace std::chrono_literals;
using Posts = std::vector<std::string>;

// One timer as "name minutes lines on|off next [text|text]", for comparing whole tables.
std::string summary(const Timer& timer) {
  std::string texts;
  for (const std::string& text : timer.texts) texts += (texts.empty() ? "" : "|") + text;
  return timer.name + " " + std::to_string(timer.minutes) + " " + std::to_string(timer.minLines) +
         (timer.on ? " on " : " off ") + std::to_string(timer.next) + " [" + texts + "]";
}

std::vector<std::string> summaries(BotState& state) {
  std::lock_guard lock(state.timers->lock);
  std::vector<std::string> out;
  for (const Timer& timer : state.timers->list) out.push_back(summary(timer));
  return out;
}

struct TimersFixture : test::Fixture {
  test::ManualTicker ticker;
  TimersWorker worker{state, chat, files, ticker};

  void command(const std::string& sender, const std::string& text) {
    chat.clear();
    say(handleTimerCommand, sender, text);
  }
  void add(const std::string& text) { command("op", "!timer add " + text); }
  void timedMessage(const std::string& text) {
    chat.clear();
    say(handleTimedMessage, "op", "!timedmsg " + text);
    chat.clear();
  }
  void lines(int count) {
    for (int i = 0; i < count; ++i) countViewerLine(state);
  }
  // Runs the worker's turns one after another; each ticks at most once.
  void steps(int count) {
    for (int i = 0; i < count; ++i) worker.step();
  }
  // The same in a chat where a viewer speaks at every turn.
  void chattySteps(int count) {
    for (int i = 0; i < count; ++i) {
      countViewerLine(state);
      worker.step();
    }
  }
};

struct CommandCase {
  const char* what;
  const char* sender;
  const char* text;
  std::string answer;
  std::vector<std::string> timers;  // after the command; the fixture starts with kStart
  bool saved = false;
};

const std::vector<std::string> kStart = {"discord 15 5 on 0 [Join us!]", "news 30 0 off 0 [x|y]"};

class TimerCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(TimerCommandTest, ChangesAndAnswers) {
  const CommandCase& c = GetParam();
  TimersFixture fx;
  fx.state.timers->list = {Timer{"discord", 15, 5, true, {"Join us!"}},
                     Timer{"news", 30, 0, false, {"x", "y"}}};
  fx.command(c.sender, c.text);
  EXPECT_EQ(fx.chat.posts(), Posts{c.answer});
  EXPECT_EQ(summaries(fx.state), c.timers);
  EXPECT_EQ(std::filesystem::exists(fx.dir.file("timers.txt")), c.saved);
  if (c.saved) {
    BotState back;
    fx.files.load(kTimersFile, back);
    EXPECT_EQ(summaries(back), c.timers);
  }
}

const CommandCase kCommandCases[] = {
    {"AddsANewTimerThatIsOn",
     "op",
     "!timer add Promo 10 0 Use   $(pointsname)! ",
     "@op Timer promo added: every 10 minutes after 0 chat lines, 1 text",
     {kStart[0], kStart[1], "promo 10 0 on 0 [Use   $(pointsname)! ]"},
     true},
    {"AddingToAnExistingTimerReplacesItsNumbers",
     "op",
     "!TIMER ADD discord 1 1 Second text",
     "@op Timer discord: every 1 minute after 1 chat line, 2 texts",
     {"discord 1 1 on 0 [Join us!|Second text]", kStart[1]},
     true},
    {"AddingToAnOffTimerLeavesItOff",
     "op",
     "!timer add news 30 0 z",
     "@op Timer news: every 30 minutes after 0 chat lines, 3 texts",
     {kStart[0], "news 30 0 off 0 [x|y|z]"},
     true},
    {"AddWithoutText", "op", "!timer add promo 10 0",
     "@op !timer add needs NAME MINUTES LINES TEXT", kStart},
    {"AddMinutesNotANumber", "op", "!timer add promo ten 0 hi",
     "@op !timer MINUTES must be a whole number of at least 1", kStart},
    {"AddZeroMinutes", "op", "!timer add discord 0 0 hi",
     "@op !timer MINUTES must be a whole number of at least 1", kStart},
    {"AddMinutesTooLong", "op", "!timer add promo 153722867280912931 0 hi",
     "@op !timer MINUTES is too long", kStart},
    {"AddNegativeLines", "op", "!timer add discord 5 -1 hi",
     "@op !timer LINES must be a whole number of at least 0", kStart},
    {"AddLinesNotANumber", "op", "!timer add discord 5 many hi",
     "@op !timer LINES must be a whole number of at least 0", kStart},
    {"Deletes", "op", "!timer del Discord", "@op Deleted timer discord", {kStart[1]}, true},
    {"DeletesNothingUnknown", "op", "!timer del promo", "@op There is no timer named promo",
     kStart},
    {"DeleteWithoutName", "op", "!timer del", "@op !timer del needs a timer's NAME", kStart},
    {"TurnsOn",
     "op",
     "!timer on news",
     "@op Timer news is on",
     {kStart[0], "news 30 0 on 0 [x|y]"},
     true},
    {"TurnsOff",
     "op",
     "!timer off discord",
     "@op Timer discord is off",
     {"discord 15 5 off 0 [Join us!]", kStart[1]},
     true},
    {"OnWhenAlreadyOnChangesNothing", "op", "!timer on discord", "@op Timer discord is on", kStart},
    {"OffUnknown", "op", "!timer off promo", "@op There is no timer named promo", kStart},
    {"OnWithoutName", "op", "!timer on", "@op !timer on needs a timer's NAME", kStart},
    {"Lists", "op", "!timer list",
     "@op Timers: discord (15 min, 5 lines, on, 1 text), news (30 min, 0 lines, off, 2 texts)",
     kStart},
    {"UnknownAction", "op", "!timer start discord",
     "@op !timer add NAME MINUTES LINES TEXT, !timer del NAME, !timer list, !timer on NAME, "
     "!timer off NAME",
     kStart},
    {"NoAction", "op", "!timer",
     "@op !timer add NAME MINUTES LINES TEXT, !timer del NAME, !timer list, !timer on NAME, "
     "!timer off NAME",
     kStart},
    {"NonOperatorRefused", "Viewer", "!timer del discord", "@Viewer You are not an OP!", kStart},
    {"NonOperatorCannotList", "Viewer", "!timer list", "@Viewer You are not an OP!", kStart},
};

INSTANTIATE_TEST_SUITE_P(Lines, TimerCommandTest, testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(TimerCommands, ListsNoTimers) {
  TimersFixture fx;
  fx.command("op", "!timer list");
  EXPECT_EQ(fx.chat.posts(), Posts{"@op There are no timers"});
}

TEST(TimerCommands, AChangeIsSavedEvenWhenItsAnswerFails) {
  TimersFixture fx;
  fx.chat.failNext = 1;
  EXPECT_THROW(fx.add("promo 5 0 hi"), PostFailure);
  EXPECT_EQ(fx.dir.read("timers.txt"),
            R"({"timers": [{"name": "promo", "minutes": 5, "minLines": 0, "on": true, )"
            R"("texts": ["hi"], "next": 0}]})");
}

TEST(TimersWorker, PostsOnceEachIntervalAfterItsMinutes) {
  TimersFixture fx;
  fx.add("promo 1 0 hello");
  fx.add("slow 2 0 later");
  fx.chat.clear();
  fx.chattySteps(60);
  EXPECT_TRUE(fx.chat.posts().empty());  // sixty ticks, one minute, counted
  fx.chattySteps(1);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
  fx.chattySteps(59);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
  fx.chattySteps(1);
  EXPECT_EQ(fx.chat.posts(), (Posts{"hello", "hello", "later"}));
  EXPECT_EQ(fx.ticker.ticks, 121);
}

TEST(TimersWorker, WaitsForItsChatLinesThenPostsOnceWithoutTicking) {
  TimersFixture fx;
  fx.add("promo 1 3 hello");
  fx.chat.clear();
  fx.lines(1);  // counted before the minute is up
  fx.steps(200);
  EXPECT_TRUE(fx.chat.posts().empty());
  // A quiet chat after the interval: the worker stops ticking, however long it stays quiet.
  EXPECT_EQ(fx.ticker.ticks, 60);
  fx.lines(1);
  fx.steps(5);
  EXPECT_TRUE(fx.chat.posts().empty());
  fx.lines(5);
  fx.steps(1);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});  // one post, not one per minute missed
  // The next interval counts from that post, and its lines too.
  fx.steps(200);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
  EXPECT_EQ(fx.ticker.ticks, 120);
  fx.lines(3);
  fx.steps(1);
  EXPECT_EQ(fx.chat.posts(), (Posts{"hello", "hello"}));
}

TEST(TimersWorker, TakesItsTextsInTurnAndFillsThePlaceholders) {
  TimersFixture fx;
  fx.state.settings.streamerDLiveDisplayName = "Quen";
  fx.add("promo 1 0 one $(pointsname)");
  fx.add("promo 1 0 two $(streamer) $(user) $(x");
  fx.add("promo 1 0 three");
  fx.chat.clear();
  fx.chattySteps(61 * 4);
  EXPECT_EQ(fx.chat.posts(), (Posts{"one Points", "two Quen $(user) $(x", "three", "one Points"}));
  EXPECT_EQ(summaries(fx.state),
            std::vector<std::string>{"promo 1 0 on 1 [one $(pointsname)|two $(streamer) $(user) "
                                     "$(x|three]"});
}

TEST(TimersWorker, AnOffTimerStaysSilentAndTurnedOnCountsAfresh) {
  TimersFixture fx;
  fx.add("promo 1 0 hello");
  fx.steps(30);
  fx.command("op", "!timer off promo");
  fx.chat.clear();
  fx.lines(10);
  fx.steps(200);
  EXPECT_TRUE(fx.chat.posts().empty());
  EXPECT_EQ(fx.ticker.ticks, 30);
  fx.command("op", "!timer on promo");
  fx.chat.clear();
  fx.chattySteps(60);
  EXPECT_TRUE(fx.chat.posts().empty());
  fx.chattySteps(1);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
}

TEST(TimersWorker, AFailedPostIsDroppedAndTheRotationGoesOn) {
  TimersFixture fx;
  fx.add("promo 1 0 one");
  fx.add("promo 1 0 two");
  fx.chat.clear();
  fx.chat.failNext = 1;
  fx.chattySteps(61 * 2);
  EXPECT_EQ(fx.chat.posts(), Posts{"two"});
}

TEST(TimersWorker, ARestartKeepsTheTimersTheirRotationAndSwitches) {
  TimersFixture fx;
  fx.add("promo 1 0 one");
  fx.add("promo 1 0 two");
  fx.add("promo 1 0 three");
  fx.add("quiet 5 2 shh");
  fx.command("op", "!timer off quiet");
  fx.chat.clear();
  fx.chattySteps(61 * 2);
  ASSERT_EQ(fx.chat.posts(), (Posts{"one", "two"}));

  // A new run in the same folder.
  BotState restarted;
  test::CapturingConsole console;
  StateFiles files(fx.dir.path().string(), console);
  files.load(kTimersFile, restarted);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Timers loaded!"});
  EXPECT_EQ(summaries(restarted),
            (std::vector<std::string>{"promo 1 0 on 2 [one|two|three]", "quiet 5 2 off 0 [shh]"}));
  test::RecordingChatSink chat;
  test::ManualTicker ticker;
  TimersWorker worker(restarted, chat, files, ticker);
  for (int i = 0; i < 61 * 2; ++i) {
    countViewerLine(restarted);
    worker.step();
  }
  EXPECT_EQ(chat.posts(), (Posts{"three", "one"}));
}

// LINES 0 still waits for one viewer line: a timer never posts into an empty chat, and in a quiet
// one it waits, then posts once.
TEST(TimersWorker, ATimerOfNoLinesStillWaitsForChat) {
  TimersFixture fx;
  fx.add("promo 1 0 hello");
  fx.chat.clear();
  fx.steps(600);
  EXPECT_TRUE(fx.chat.posts().empty());
  EXPECT_EQ(fx.ticker.ticks, 60);  // and it stops ticking while it waits
  fx.lines(1);
  fx.steps(1);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
  fx.steps(600);
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
}

// The worker's thread: asleep on the condition variable while no timer is on or while every
// timer that is on waits for chat; a command or the lines it waits for wake it.
TEST(TimersWorker, ItsThreadSleepsUntilATimerHasWorkAndWakesForIt) {
  TimersFixture fx;
  fx.add("promo 1 2 hello");
  fx.command("op", "!timer off promo");
  fx.chat.clear();
  std::atomic<long> ticks = 0;  // the ticker's own count is the worker thread's
  fx.ticker.onTick = [&] { ++ticks; };
  std::jthread thread([&](std::stop_token stop) { fx.worker.run(stop); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 0);

  fx.command("op", "!timer on promo");
  fx.chat.clear();
  ASSERT_TRUE(test::eventually([&] { return ticks == 60; }, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 60);  // the minute is up; no ticking while it waits for chat
  EXPECT_TRUE(fx.chat.posts().empty());
  fx.lines(2);
  ASSERT_TRUE(test::eventually([&] { return fx.chat.posts().size() == 1; }, 5s));
  EXPECT_EQ(fx.chat.posts(), Posts{"hello"});
  thread.request_stop();
}

// The timed message and a timer share the worker and its ticks. Due on the same tick, both post
// in that turn, the timed message first; a tick the timer takes in that turn counts for the timed
// message too, so each keeps its own period: the timer 60 ticks, the timed message 61.
TEST(TimersAndTimedMessage, DueOnTheSameTickBothPostTheTimedMessageFirst) {
  TimersFixture fx;
  std::vector<std::pair<long, std::string>> posted;  // the tick of each post
  fx.timedMessage("1 Timed");
  fx.steps(1);
  fx.add("promo 1 0 Timer");
  fx.chat.clear();
  std::size_t seen = 0;
  for (int i = 0; i < 200; ++i) {
    fx.chattySteps(1);
    const Posts posts = fx.chat.posts();
    // Each post went out before its turn's tick.
    for (; seen < posts.size(); ++seen) posted.emplace_back(fx.ticker.ticks - 1, posts[seen]);
  }
  const std::vector<std::pair<long, std::string>> expected = {
      {61, "Timed"}, {61, "Timer"}, {121, "Timer"}, {122, "Timed"}, {181, "Timer"}, {183, "Timed"}};
  EXPECT_EQ(posted, expected);
}

// All the timers off (or none): the worker's thread still wakes for the timed message and ticks
// for it alone, as the timed message needs no chat lines.
TEST(TimersAndTimedMessage, TimersOffDoNotStopTheTimedMessage) {
  TimersFixture fx;
  fx.add("promo 1 0 Timer");
  fx.command("op", "!timer off promo");
  fx.chat.clear();
  std::atomic<long> ticks = 0;
  fx.ticker.onTick = [&] { ++ticks; };
  std::jthread thread([&](std::stop_token stop) { fx.worker.run(stop); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 0);  // nothing to do: asleep

  fx.say(handleTimedMessage, "op", "!timedmsg 1 Timed");
  const auto timedPosts = [&fx] {
    const Posts posts = fx.chat.posts();
    return std::count(posts.begin(), posts.end(), "Timed");
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (timedPosts() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  thread.request_stop();
  thread.join();
  const Posts posts = fx.chat.posts();
  EXPECT_GE(timedPosts(), 2);
  // The worker may post before the handler's confirmation: the message is set first.
  EXPECT_EQ(std::count(posts.begin(), posts.end(), "@op Timed message set!"), 1);
  EXPECT_EQ(timedPosts() + 1, static_cast<long>(posts.size()));  // never the timer that is off
  EXPECT_GE(ticks, 122);
  EXPECT_EQ(summaries(fx.state), std::vector<std::string>{"promo 1 0 off 0 [Timer]"});
}

// The timed message is never in timers.txt, never in !timer list, and outlives no restart, while
// the timers around it are saved as ever.
TEST(TimersAndTimedMessage, TheTimedMessageIsNeverSavedNorListed) {
  TimersFixture fx;
  fx.timedMessage("1 Timed");
  fx.command("op", "!timer list");
  EXPECT_EQ(fx.chat.posts(), Posts{"@op There are no timers"});
  fx.add("promo 1 0 Timer");
  const std::string saved =
      R"({"timers": [{"name": "promo", "minutes": 1, "minLines": 0, "on": true, )"
      R"("texts": ["Timer"], "next": 0}]})";
  EXPECT_EQ(fx.dir.read("timers.txt"), saved);
  fx.command("op", "!timer list");
  EXPECT_EQ(fx.chat.posts(), Posts{"@op Timers: promo (1 min, 0 lines, on, 1 text)"});

  // The worker saves the rotation when the timer posts; the timed message stays out.
  fx.chat.clear();
  fx.chattySteps(62);
  EXPECT_EQ(fx.chat.posts(), (Posts{"Timer", "Timed"}));
  EXPECT_EQ(fx.dir.read("timers.txt"), saved);  // one text: its rotation is back at 0
  fx.command("op", "!timer del promo");
  EXPECT_EQ(fx.dir.read("timers.txt"), R"({"timers": []})");

  BotState restarted;
  fx.files.load(kTimersFile, restarted);
  EXPECT_TRUE(summaries(restarted).empty());
  std::lock_guard lock(restarted.timers->lock);
  EXPECT_FALSE(restarted.timers->timedMessage);
}

}  // namespace
}  // namespace sk
