/*
 * Tests the timed message from both ends: the handler that reads an operator's chat line and
 * stores the message, and the TimersWorker that counts ticks and posts it. The two meet in the
 * state's timers, where the message is read and written under a lock. Most worker tests call
 * step() by hand with a ManualTicker, so an interval is an exact number of ticks; the last ones
 * run the worker on its own thread and end it with a stop request and a join.
 */
#include "timers/timed_message.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/fakes.h"
#include "timers/timers.h"
#include "util/errors.h"

namespace sk {
namespace {

using namespace std::chrono_literals;
using Posts = std::vector<std::string>;

// Returns a copy made under the lock, so a test can look at it while a worker goes on; nullopt
// means no message is set.
std::optional<TimedMessage> currentMessage(BotState& state) {
  std::lock_guard lock(state.timers->lock);
  return state.timers->timedMessage;
}

// Skips the handler, so there is no range check and no confirmation post, and the post lists in
// the worker tests hold the worker's posts alone.
void setDirectly(BotState& state, std::string text, std::int64_t minutes) {
  std::lock_guard lock(state.timers->lock);
  state.timers->timedMessage = TimedMessage{std::move(text), minutes};
}

struct HandlerCase {
  const char* what;
  const char* sender;
  const char* text;
  std::optional<std::string> setText;  // nullopt: the earlier message stays
  // Compared only when setText is given; otherwise the earlier 3 minutes must still stand.
  std::int64_t setMinutes = 0;
  Posts posts;
  bool printsFailure = false;
};

const char* const kUsage = "!timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]";

class TimedHandlerTest : public testing::TestWithParam<HandlerCase> {};

TEST_P(TimedHandlerTest, SetsOrAnswersUsage) {
  const HandlerCase& c = GetParam();
  test::Fixture fx;
  // A message is in place beforehand, so a refused or ignored line that wiped or changed it would
  // show.
  setDirectly(fx.state, "earlier", 3);
  handleTimedMessage(fx.state, ChatLine::make(c.text, c.sender), fx.services);

  const auto message = currentMessage(fx.state);
  ASSERT_TRUE(message.has_value());
  if (c.setText) {
    EXPECT_EQ(message->text, *c.setText);
    EXPECT_EQ(message->minutes, c.setMinutes);
  } else {
    EXPECT_EQ(message->text, "earlier");
    EXPECT_EQ(message->minutes, 3);
  }
  EXPECT_EQ(fx.chat.posts(), c.posts);
  // The console must have output exactly when the case expects a printed failure, so an ignored
  // line has to stay silent here too.
  EXPECT_EQ(fx.console.lines().empty(), !c.printsFailure);
}

// The interval must fit 64 bits when turned into seconds: 153722867280912930 * 60 is
// 9223372036854775800, just under the limit of 9223372036854775807, and one more minute goes past
// it. A bad line from a non-operator gets neither a reply nor a printed failure.
const HandlerCase kHandlerCases[] = {
    {"SetsTextAsTyped",
     "Op",
     "!timedmsg 10 Follow the stream!  Thanks ",
     "Follow the stream!  Thanks ",
     10,
     {"@Op Timed message set!"}},
    {"LongFormInCapitals", "Op", "!TIMEDMESSAGE 2 Hi", "Hi", 2, {"@Op Timed message set!"}},
    {"WordOneNeedNotBeTheCommand",
     "Op",
     "please !timedmsg 5 x",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"MinutesNotANumber",
     "Op",
     "!timedmsg ten Hello",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"NoMessage", "Op", "!timedmsg 5", std::nullopt, 0, {std::string("@Op ") + kUsage}, true},
    {"ZeroMinutesRefused",
     "Op",
     "!timedmsg 0 spam",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"NegativeMinutesRefused",
     "Op",
     "!timedmsg -5 spam",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"LargestIntervalAccepted",
     "Op",
     "!timedmsg 153722867280912930 rare",
     "rare",
     153722867280912930,
     {"@Op Timed message set!"}},
    {"IntervalBeyondSecondsRangeRefused",
     "Op",
     "!timedmsg 153722867280912931 rare",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"MinutesBeyondWholeNumbersRefused",
     "Op",
     "!timedmsg 99999999999999999999 rare",
     std::nullopt,
     0,
     {std::string("@Op ") + kUsage},
     true},
    {"NonOperatorIgnored", "Viewer", "!timedmsg 10 Hello", std::nullopt, 0, {}},
    {"NonOperatorBadLineIgnored", "Viewer", "!timedmsg ten Hello", std::nullopt, 0, {}},
    {"LineWithoutCommandIgnored", "Op", "timed 10 Hello", std::nullopt, 0, {}},
};

// The case's name becomes part of the test's name, so each must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, TimedHandlerTest, testing::ValuesIn(kHandlerCases),
                         [](const auto& info) { return std::string(info.param.what); });

// The message is stored before the confirmation is posted, so a failed post does not undo it. The
// handler catches that failure and prints it, without taking it for a bad line.
TEST(TimedHandlerFailedPost, FailedConfirmationIsPrintedAndMessageStays) {
  test::Fixture fx;
  fx.chat.failNext = 1;
  EXPECT_NO_THROW(
      handleTimedMessage(fx.state, ChatLine::make("!timedmsg 4 Hello", "op"), fx.services));
  const auto message = currentMessage(fx.state);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->text, "Hello");
  EXPECT_TRUE(fx.chat.posts().empty());  // no usage reply follows
  EXPECT_EQ(fx.console.lines().size(), 1u);
}

// Here the failure is left to the caller: the handler throws PostFailure when the usage reply
// itself cannot be posted.
TEST(TimedHandlerFailedPost, FailedUsageReplyPropagates) {
  test::Fixture fx;
  fx.chat.failNext = 1;
  EXPECT_THROW(
      handleTimedMessage(fx.state, ChatLine::make("!timedmsg ten Hello", "op"), fx.services),
      PostFailure);
  EXPECT_FALSE(currentMessage(fx.state).has_value());
  EXPECT_EQ(fx.console.lines().size(), 1u);  // the parse failure was printed first
}

// Drives the worker (the timers' worker, which posts the timed message) step by step until it has
// posted `posts` times or `limit` steps have run.
struct Driven : test::Fixture {
  test::ManualTicker ticker;
  // Must stay below ticker, since members are built in the order they are declared; the state,
  // chat and files come from the base, which is built before both.
  TimersWorker worker{state, chat, files, ticker};

  // `posts` is the total since the start, not a number of further posts. The limit ends the loop
  // when the worker never posts, and the caller's next check then fails instead of the test
  // hanging.
  void stepUntilPosts(std::size_t posts, int limit = 100000) {
    for (int i = 0; i < limit && chat.posts().size() < posts; ++i) worker.step();
  }
};

TEST(TimedWorker, DoesNothingWhileUnset) {
  Driven d;
  for (int i = 0; i < 10; ++i) d.worker.step();
  EXPECT_EQ(d.ticker.ticks, 0);
  EXPECT_TRUE(d.chat.posts().empty());
}

// The post comes when the count goes past the interval: 10 minutes are 600 ticks, so it is due at
// 601. The count then starts from zero, which puts the second at 1202.
TEST(TimedWorker, PostsEveryIntervalPlusOneTick) {
  Driven d;
  setDirectly(d.state, "Follow!", 10);
  d.stepUntilPosts(1);
  EXPECT_EQ(d.ticker.ticks, 601);
  d.stepUntilPosts(2);
  EXPECT_EQ(d.ticker.ticks, 1202);
  EXPECT_EQ(d.chat.posts(), (Posts{"Follow!", "Follow!"}));
}

TEST(TimedWorker, NewShorterMessageAtCount200PostsAfterThatTick) {
  Driven d;
  setDirectly(d.state, "old", 10);
  // Runs inside the worker's own step, after the tick is counted. The count of 200 is already past
  // the new message's 60, so it is posted in place of the old one, which was due at 601; the next
  // follows 61 ticks later, at 261.
  d.ticker.onTick = [&d] {
    if (d.ticker.ticks == 200) setDirectly(d.state, "new", 1);
  };
  d.stepUntilPosts(1);
  EXPECT_EQ(d.ticker.ticks, 200);
  d.stepUntilPosts(2);
  EXPECT_EQ(d.ticker.ticks, 261);
  EXPECT_EQ(d.chat.posts(), (Posts{"new", "new"}));
}

// The 30 ticks counted under the old message still count for the new one, so it is posted at 61
// and not at 30 + 61 = 91.
TEST(TimedWorker, CountIsNotResetByANewMessage) {
  Driven d;
  setDirectly(d.state, "old", 1);
  for (int i = 0; i < 30; ++i) d.worker.step();
  setDirectly(d.state, "new", 1);
  d.stepUntilPosts(1);
  EXPECT_EQ(d.ticker.ticks, 61);
  EXPECT_EQ(d.chat.posts(), Posts{"new"});
}

TEST(TimedWorker, FailedPostIsDroppedAndCountingStartsAgain) {
  Driven d;
  setDirectly(d.state, "hello", 1);
  d.chat.failNext = 1;
  for (int i = 0; i < 62; ++i) EXPECT_NO_THROW(d.worker.step());  // 61 ticks and the failed post
  // The count goes back to zero although the post failed, so there is no retry on the next step:
  // the next post is due at 61 + 61 = 122.
  EXPECT_EQ(d.worker.timedCount(), 0);
  d.stepUntilPosts(1);
  EXPECT_EQ(d.ticker.ticks, 122);
  EXPECT_EQ(d.chat.posts(), Posts{"hello"});
}

#ifdef _WIN32
// The thread's kernel and user times, in 100 ns units.
double threadCpuSeconds(std::jthread& thread) {
  FILETIME created, exited, kernel, user;
  // The thread's native handle is a pthread one here, and GetThreadTimes needs the Windows handle
  // behind it.
  HANDLE handle = pthread_gethandle(thread.native_handle());
  if (!::GetThreadTimes(handle, &created, &exited, &kernel, &user)) return -1;
  auto ticks = [](const FILETIME& t) {
    // FILETIME holds a 64-bit number as two 32-bit halves; the high one is widened before the
    // shift, or its bits would be lost.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}
#else
// Reads the processor time of another thread, which must not be joined yet, as its id is no longer
// valid after that. A result of -1 means the clock could not be had.
double threadCpuSeconds(std::jthread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
#endif

TEST(TimedWorkerThread, WaitsWithoutSpinningUntilSetThenPosts) {
  test::Fixture fx;
  test::ManualTicker ticker;
  TimersWorker worker(fx.state, fx.chat, fx.files, ticker);
  std::jthread thread([&worker](std::stop_token stop) { worker.run(stop); });

  // A worker that spun through these 300 ms could use up to 0.3 s of processor time, well over the
  // 0.05 s allowed below.
  std::this_thread::sleep_for(300ms);
  const double cpu = threadCpuSeconds(thread);
  // Catches the -1 of a failed measurement, which would otherwise pass the upper bound.
  EXPECT_GE(cpu, 0.0);
  EXPECT_LT(cpu, 0.05) << "the worker burns CPU while no message is set";

  handleTimedMessage(fx.state, ChatLine::make("!timedmsg 1 Hello", "op"), fx.services);
  test::eventually(
      [&fx] {
        const auto posts = fx.chat.posts();
        return std::find(posts.begin(), posts.end(), "Hello") != posts.end();
      },
      10s);
  thread.request_stop();
  thread.join();
  // The worker may post before the handler's confirmation: the message is set first.
  const auto posts = fx.chat.posts();
  EXPECT_EQ(std::count(posts.begin(), posts.end(), "@op Timed message set!"), 1);
  // No exact count is possible: the worker goes on posting until the stop request reaches it.
  EXPECT_GE(std::count(posts.begin(), posts.end(), "Hello"), 1);
}

// The stop request has to wake a worker that waits with no message set; if it did not, the join
// would never return.
TEST(TimedWorkerThread, StopsWhileWaitingForAMessage) {
  test::Fixture fx;
  test::ManualTicker ticker;
  TimersWorker worker(fx.state, fx.chat, fx.files, ticker);
  std::jthread thread([&worker](std::stop_token stop) { worker.run(stop); });
  // Gives the thread time to reach its wait, so that the stop is likely to meet it there and not
  // before it starts.
  std::this_thread::sleep_for(20ms);
  const auto start = std::chrono::steady_clock::now();
  thread.request_stop();
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(ticker.ticks, 0);
}

// Messages replaced from the main thread while the worker reads and posts them (run under TSan).
TEST(TimedWorkerThread, MessagesReplacedWhileWorkerRuns) {
  test::Fixture fx;
  test::ManualTicker ticker;
  TimersWorker worker(fx.state, fx.chat, fx.files, ticker);
  std::jthread thread([&worker](std::stop_token stop) { worker.run(stop); });

  for (int i = 0; i < 200; ++i) {
    const std::string text = "!timedmsg 1 message " + std::to_string(i);
    handleTimedMessage(fx.state, ChatLine::make(text, "op"), fx.services);
  }
  // The last message set is the one the worker goes on posting.
  auto lastMessagePosts = [&fx] {
    int n = 0;
    for (const auto& p : fx.chat.posts()) n += p == "message 199";
    return n;
  };
  // Two posts of the last text show that the worker keeps to it; a single one could be followed by
  // an older message.
  test::eventually([&] { return lastMessagePosts() >= 2; }, 10s);
  thread.request_stop();
  thread.join();
  EXPECT_GE(lastMessagePosts(), 2);
}

}  // namespace
}  // namespace sk
