#include "core/post_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/echo_guard.h"
#include "core/errors.h"
#include "core/post_schedule.h"
#include "support/fakes.h"
#include "util/text.h"

namespace sk {
namespace {

using namespace std::chrono_literals;
using test::CapturingConsole;
using test::RecordingChatSink;
using Texts = std::vector<std::string>;
using Time = PostSchedule::Clock::time_point;

// Runs the schedule as the sender thread does, on a clock that only moves when told: every post
// it may send at `now` is sent (each request ending at once), and the texts are returned.
Texts sendDue(PostSchedule& schedule, Time now, Texts* dropped = nullptr) {
  Texts sent;
  for (;;) {
    PostSchedule::Turn turn = schedule.next(now);
    if (dropped) dropped->insert(dropped->end(), turn.dropped.begin(), turn.dropped.end());
    if (!turn.post) return sent;
    sent.push_back(*turn.post);
    schedule.sent(now);
  }
}

TEST(PostSchedule, AtMostNInAnyWindowInOrder) {
  PostSchedule schedule(3, 30s, 60s);
  const Time t0{};
  for (const char* text : {"1", "2", "3", "4", "5", "6", "7"}) schedule.add(text, t0);
  EXPECT_EQ(sendDue(schedule, t0), (Texts{"1", "2", "3"}));
  EXPECT_EQ(schedule.next(t0).wakeAt, t0 + 30s);
  EXPECT_EQ(sendDue(schedule, t0 + 30s - 1ms), Texts{});
  EXPECT_EQ(sendDue(schedule, t0 + 30s), (Texts{"4", "5", "6"}));
  EXPECT_EQ(sendDue(schedule, t0 + 59s), Texts{});
  EXPECT_EQ(sendDue(schedule, t0 + 60s - 1ms), Texts{});
  // The window slides: one post sent later frees its own place 30 s after it went.
  PostSchedule sliding(2, 30s, 60s);
  sliding.add("a", t0);
  EXPECT_EQ(sendDue(sliding, t0), Texts{"a"});
  sliding.add("b", t0 + 10s);
  sliding.add("c", t0 + 10s);
  sliding.add("d", t0 + 10s);
  EXPECT_EQ(sendDue(sliding, t0 + 10s), Texts{"b"});
  EXPECT_EQ(sendDue(sliding, t0 + 30s), Texts{"c"});
  EXPECT_EQ(sliding.next(t0 + 30s).wakeAt, t0 + 40s);
  EXPECT_EQ(sendDue(sliding, t0 + 40s), Texts{"d"});
  EXPECT_TRUE(sliding.empty());
  EXPECT_EQ(sliding.next(t0 + 40s).wakeAt, std::nullopt);  // nothing waits: no timer
}

TEST(PostSchedule, CountsFromTheEndOfEachRequest) {
  PostSchedule schedule(1, 30s, 60s);
  const Time t0{};
  schedule.add("slow", t0);
  schedule.add("next", t0);
  EXPECT_EQ(schedule.next(t0).post, "slow");
  schedule.sent(t0 + 5s);  // the request took 5 s
  EXPECT_EQ(schedule.next(t0 + 30s).wakeAt, t0 + 35s);
  EXPECT_EQ(sendDue(schedule, t0 + 35s), Texts{"next"});
}

TEST(PostSchedule, APostHeldBackAMinuteIsDropped) {
  PostSchedule schedule(1, 30s, 60s);
  const Time t0{};
  schedule.add("first", t0);
  schedule.add("second", t0);
  schedule.add("third", t0);
  schedule.add("late", t0 + 20s);
  EXPECT_EQ(sendDue(schedule, t0), Texts{"first"});
  EXPECT_EQ(sendDue(schedule, t0 + 30s), Texts{"second"});
  // The next room comes at 60 s, when "third" has waited a minute: it is dropped then, and
  // "late" (given at 20 s) goes.
  EXPECT_EQ(schedule.next(t0 + 30s).wakeAt, t0 + 60s);
  Texts dropped;
  EXPECT_EQ(sendDue(schedule, t0 + 60s, &dropped), Texts{"late"});
  EXPECT_EQ(dropped, Texts{"third"});
  // A post is dropped when its minute is up, before the window has room.
  PostSchedule slow(1, 10min, 60s);
  slow.add("sent", t0);
  slow.add("waits", t0 + 1s);
  EXPECT_EQ(sendDue(slow, t0), Texts{"sent"});
  EXPECT_EQ(slow.next(t0 + 2s).wakeAt, t0 + 61s);
  dropped.clear();
  EXPECT_EQ(sendDue(slow, t0 + 61s, &dropped), Texts{});
  EXPECT_EQ(dropped, Texts{"waits"});
  EXPECT_TRUE(slow.empty());
}

TEST(PostQueue, WithoutARateEachPieceIsPostedOnTheCallersThread) {
  struct Case {
    const char* name;
    PostingLimits limits;
    Texts posts;
  };
  PostingLimits length;
  length.maxPostLength = 10;
  const Case cases[] = {
      {"no limits: the text as given", {}, {"Commands are: !pepes, !uptime, "}},
      {"a length", length, {"Commands", "\u2026 are:", "\u2026 !pepes,", "\u2026 !uptime,"}},
  };
  for (const Case& c : cases) {
    RecordingChatSink sink;
    CapturingConsole console;
    PostQueue queue(sink, c.limits, console);
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    sink.onSend = [&](const std::string&) {
      onCaller = onCaller && caller == std::this_thread::get_id();
    };
    queue.sendMessage("Commands are: !pepes, !uptime, ");
    EXPECT_EQ(sink.posts(), c.posts) << c.name;  // already sent when sendMessage returns
    EXPECT_TRUE(onCaller) << c.name;
  }
}

TEST(PostQueue, WithoutARateAFailureReachesTheCallerAndStopsThePieces) {
  const std::optional<std::size_t> lengths[] = {std::nullopt, 5};
  for (const std::optional<std::size_t>& maxLength : lengths) {
    RecordingChatSink sink;
    CapturingConsole console;
    PostingLimits limits;
    limits.maxPostLength = maxLength;
    PostQueue queue(sink, limits, console);
    sink.failNext = 1;
    EXPECT_THROW(queue.sendMessage("one two three"), PostFailure);
    EXPECT_EQ(sink.posts(), Texts{});
    EXPECT_EQ(console.text(), "");  // the caller tells the failure, not the queue
    queue.sendMessage("four");
    EXPECT_EQ(sink.posts(), Texts{"four"});
  }
}

TEST(PostQueue, TheEchoGuardSeesEachPieceAsSent) {
  RecordingChatSink sink;
  EchoGuard guard;
  EchoRecordingSink recorded(sink, guard);
  CapturingConsole console;
  PostingLimits limits;
  limits.maxPostLength = 20;
  PostQueue queue(recorded, limits, console);
  queue.sendMessage("@bob You won 20 points in the lottery");
  EXPECT_EQ(sink.posts(), (Texts{"@bob You won 20", "@bob points in the", "@bob lottery"}));
  for (const std::string& piece : sink.posts()) EXPECT_TRUE(guard.takeEcho(piece)) << piece;
  EXPECT_FALSE(guard.takeEcho("@bob You won 20 points in the lottery"));
}

// A sink whose posts wait until the test lets them through, to show who waits for them.
struct GatedSink : RecordingChatSink {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  GatedSink() {
    onSend = [this](const std::string&) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return open; });
    };
  }
  void letThrough() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PostQueue, WithARateTheCallerOnlyQueuesAndTheSenderTellsFailures) {
  GatedSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 20;
  limits.maxPostLength = 5;
  PostQueue queue(sink, limits, console);
  sink.failNext = 1;
  // The sender is held in the first post; the caller is not.
  queue.sendMessage("lost");
  queue.sendMessage("one two");
  queue.sendMessage("three");
  EXPECT_EQ(sink.posts(), Texts{});
  sink.letThrough();
  ASSERT_TRUE(eventually([&] { return sink.posts().size() == 3; })) << console.text();
  EXPECT_EQ(sink.posts(), (Texts{"one", "\u2026 two", "three"}));
  EXPECT_EQ(console.text(), "post failed (test)\n");
}

TEST(PostQueue, WithARateAPostHeldBackTooLongIsDroppedWithItsLine) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  limits.window = 10min;
  limits.maxHold = 20ms;
  PostQueue queue(sink, limits, console);
  queue.sendMessage("answered");
  queue.sendMessage("too late");
  ASSERT_TRUE(eventually([&] { return console.text().find("too late") != std::string::npos; }));
  EXPECT_EQ(sink.posts(), Texts{"answered"});
  EXPECT_EQ(console.text(),
            "Dropped a post held back over a minute by the posting rate: too late\n");
}

TEST(PostQueue, WithARateTheQueueEndsAtOnceWhilePostsWait) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  {
    PostQueue queue(sink, limits, console);
    queue.sendMessage("sent");
    queue.sendMessage("waits");
    ASSERT_TRUE(eventually([&] { return sink.posts().size() == 1; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(sink.posts(), Texts{"sent"});
  EXPECT_EQ(console.text(), "");
}

TEST(PostQueue, TheDroppedLineShowsTheStartOfThePostSafely) {
  EXPECT_EQ(
      droppedPostLine("hi\x1b[2J"),
      "Dropped a post held back over a minute by the posting rate: " + consoleSafe("hi\x1b[2J"));
  const std::string line = droppedPostLine(std::string(30, 'a') + std::string(20, '\xE2') +
                                           "\xC3\xA9\xC3\xA9" + std::string(500, 'z'));
  EXPECT_LT(line.size(), 200u);
  EXPECT_EQ(line.substr(line.size() - 3), "...");
  EXPECT_TRUE(isValidUtf8(line)) << line;
}

}  // namespace
}  // namespace sk
