/*
 * Tests the sending of chat posts under a rate and a length limit, in two layers. PostSchedule
 * decides what may go, what waits and what is dropped; it takes the time as an argument, so its
 * tests move a made-up clock and need no sleep. PostQueue cuts texts into pieces and passes them
 * to a sink, on the caller's thread without a rate and on a sender thread with one. Its tests use
 * short real times, a sink that can be held shut, and callbacks that tell whether an answer was
 * taken.
 */
#include "loop/post_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loop/echo_guard.h"
#include "loop/post_schedule.h"
#include "support/deadline.h"
#include "support/fakes.h"
#include "util/errors.h"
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
  // Each post from next() is followed by sent(), which takes up a place in the window; without it
  // the schedule would not learn that the post went. The loop ends at the first turn without a
  // post, whose drops are still collected.
  Texts sent;
  for (;;) {
    PostSchedule::Turn turn = schedule.next(now);
    if (dropped)
      for (const PostSchedule::Piece& piece : turn.dropped) dropped->push_back(piece.text);
    if (!turn.post) return sent;
    sent.push_back(turn.post->text);
    schedule.sent(now);
  }
}

TEST(PostSchedule, AtMostNInAnyWindowInOrder) {
  // The arguments are three posts, a window of 30 s and a longest wait of 60 s.
  PostSchedule schedule(3, 30s, 60s);
  const Time t0{};
  for (const char* text : {"1", "2", "3", "4", "5", "6", "7"}) schedule.add(text, t0);
  EXPECT_EQ(sendDue(schedule, t0), (Texts{"1", "2", "3"}));
  // All three places were taken at t0, so the earliest one frees at 30 s. The checks one
  // millisecond before and exactly then fix that a place is free at the full 30 s, not after it.
  EXPECT_EQ(schedule.next(t0).wakeAt, t0 + 30s);
  EXPECT_EQ(sendDue(schedule, t0 + 30s - 1ms), Texts{});
  EXPECT_EQ(sendDue(schedule, t0 + 30s), (Texts{"4", "5", "6"}));
  // The second batch went at 30 s and holds all places until 60 s, so a fixed count per half
  // minute from t0 would look the same here; the sliding case below tells them apart.
  EXPECT_EQ(sendDue(schedule, t0 + 59s), Texts{});
  EXPECT_EQ(sendDue(schedule, t0 + 60s - 1ms), Texts{});
  // The window slides: one post sent later frees its own place 30 s after it went.
  PostSchedule sliding(2, 30s, 60s);
  sliding.add("a", t0);
  EXPECT_EQ(sendDue(sliding, t0), Texts{"a"});
  sliding.add("b", t0 + 10s);
  sliding.add("c", t0 + 10s);
  sliding.add("d", t0 + 10s);
  // "a" holds one place until 30 s and "b" takes the other until 40 s. So "c" goes at 30 s and "d"
  // must wait for the place of "b".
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
  EXPECT_EQ(schedule.next(t0).post->text, "slow");
  schedule.sent(t0 + 5s);  // the request took 5 s
  // The window starts at the end of the request, 5 s, so the place frees at 35 s and not at 30 s.
  // Counting from the start could let too many posts arrive within one window when a request is
  // slow.
  EXPECT_EQ(schedule.next(t0 + 30s).wakeAt, t0 + 35s);
  EXPECT_EQ(sendDue(schedule, t0 + 35s), Texts{"next"});
}

TEST(PostSchedule, APostHeldBackAMinuteIsDropped) {
  PostSchedule schedule(1, 30s, 60s);
  const Time t0{};
  schedule.add("first", t0);
  schedule.add("second", t0);
  schedule.add("third", t0);
  // Given at 20 s, this one has waited only 40 s when the place frees at 60 s, while "third" has
  // then reached its full minute.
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
  // The wake-up is the earlier of a free place and a due drop: the window has room only after 10
  // minutes, but "waits" was given at 1 s and is due to be dropped at 61 s.
  EXPECT_EQ(slow.next(t0 + 2s).wakeAt, t0 + 61s);
  dropped.clear();
  EXPECT_EQ(sendDue(slow, t0 + 61s, &dropped), Texts{});
  EXPECT_EQ(dropped, Texts{"waits"});
  EXPECT_TRUE(slow.empty());
}

Texts dropsOf(const PostSchedule::Added& added) {
  return added.dropped;
}

TEST(PostSchedule, OperatorsGoFirstAndAViewerFloodIsBoundedAndMerged) {
  // Two posts per 30 s, at most 3 pieces kept of one answer and at most 4 pieces waiting for one
  // viewer.
  PostSchedule schedule(2, 30s, 60s, {.piecesPerAnswer = 3, .piecesPerViewer = 4});
  const Time t0{};
  const PostFrom ann{PostRoom::viewers, "ann"};
  const PostFrom operatorLine{PostRoom::operators, ""};
  // 30 viewers' !help is one post waiting; each viewer's own answers hold at most 4 pieces.
  for (int viewer = 0; viewer < 30; ++viewer) {
    const PostSchedule::Added help =
        schedule.add("Commands are: !pepes", t0, {PostRoom::viewers, "v" + std::to_string(viewer)});
    // Only the first viewer's help is queued; the other 29 have the same text as a waiting post
    // and are merged into it.
    EXPECT_EQ(help.merged, viewer > 0) << viewer;
  }
  // Three pieces wait for ann. "b1" and "b2" would make 5, over her 4, so neither is taken; "c1"
  // then fills the fourth place and "c2" is refused.
  EXPECT_EQ(dropsOf(schedule.add(Texts{"a1", "a2", "a3"}, t0, ann)), Texts{});
  // Does not fit beside ann's 3 waiting pieces: dropped whole.
  EXPECT_EQ(dropsOf(schedule.add(Texts{"b1", "b2"}, t0, ann)), (Texts{"b1", "b2"}));
  EXPECT_EQ(dropsOf(schedule.add("c1", t0, ann)), Texts{});
  EXPECT_EQ(dropsOf(schedule.add("c2", t0, ann)), Texts{"c2"});
  // An answer keeps its first 3 pieces, in any room.
  EXPECT_EQ(dropsOf(schedule.add(Texts{"o1", "o2", "o3", "o4", "o5"}, t0, operatorLine)),
            (Texts{"o4", "o5"}));
  // The operators' answer and announcement go before the flood that came first.
  schedule.add("Giveaway now started!", t0 + 1s, operatorLine);
  // The operators' posts take both places of this window and both of the next, in the order they
  // were given, although the viewers' posts have waited longer.
  EXPECT_EQ(sendDue(schedule, t0 + 1s), (Texts{"o1", "o2"}));
  EXPECT_EQ(sendDue(schedule, t0 + 31s), (Texts{"o3", "Giveaway now started!"}));
  Texts dropped;
  EXPECT_EQ(sendDue(schedule, t0 + 61s, &dropped), Texts{});
  // The viewers' posts all came at t0, so at 61 s they are past their minute and are dropped
  // together, in order, instead of using the free places.
  EXPECT_EQ(dropped, (Texts{"Commands are: !pepes", "a1", "a2", "a3", "c1"}));
  // Nothing of theirs waits any more: the same help and ann's answers are taken again.
  EXPECT_FALSE(schedule.add("Commands are: !pepes", t0 + 62s, ann).merged);
  EXPECT_EQ(dropsOf(schedule.add(Texts{"d1", "d2", "d3"}, t0 + 62s, ann)), Texts{});
  EXPECT_EQ(schedule.waiting(), 4u);
}

TEST(PostSchedule, EachPieceTellsItsAnswerAndTheLastOne) {
  PostSchedule schedule(10, 30s, 60s);
  const Time t0{};
  // Each add() gets its own answer number, which its pieces carry. Together with the last flag it
  // lets a sender tell when an answer is complete.
  const std::uint64_t two = schedule.add(Texts{"x1", "x2"}, t0).answer;
  const std::uint64_t one = schedule.add("y", t0).answer;
  EXPECT_NE(two, one);
  const auto first = schedule.next(t0).post;
  schedule.sent(t0);
  const auto second = schedule.next(t0).post;
  schedule.sent(t0);
  const auto third = schedule.next(t0).post;
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->answer, two);
  EXPECT_FALSE(first->last);
  EXPECT_EQ(second->answer, two);
  EXPECT_TRUE(second->last);
  EXPECT_EQ(third->answer, one);
  EXPECT_TRUE(third->last);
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
    // The flag is only ever cleared, so one piece sent from another thread is enough to fail the
    // test.
    sink.onSend = [&](const std::string&) {
      onCaller = onCaller && caller == std::this_thread::get_id();
    };
    queue.sendMessage("Commands are: !pepes, !uptime, ");
    EXPECT_EQ(sink.posts(), c.posts) << c.name;  // already sent when sendMessage returns
    EXPECT_TRUE(onCaller) << c.name;
  }
}

TEST(PostQueue, WithoutARateAFailureReachesTheCallerAndStopsThePieces) {
  // With a length of 5 the text has several pieces and only the first send fails. The empty list
  // of posts shows that the rest were not tried, and "four" shows that the queue still works after
  // the exception.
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
  // The guard sits behind the queue, so it records the pieces that the chat will echo. The uncut
  // text was not sent as one post and must not be known to it.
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
    // The hook blocks whichever thread is sending. The wait tests open first, so a gate opened
    // before the first post does not hold anything back.
    onSend = [this](const std::string&) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [this] { return open; });
    };
  }
  void letThrough() {
    {
      // The flag changes under the mutex, or a waiter could find it false, miss the notification
      // that follows and sleep on.
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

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
  // sendMessage has returned three times while nothing has gone out, so the caller does not wait
  // for the sink.
  EXPECT_EQ(sink.posts(), Texts{});
  sink.letThrough();
  ASSERT_TRUE(test::eventually([&] { return sink.posts().size() == 3; }, 10s)) << console.text();
  EXPECT_EQ(sink.posts(), (Texts{"one", "\u2026 two", "three"}));
  // Exactly one line for the one failed post: the sender reports it and goes on with the rest,
  // since no caller is left to catch the exception.
  EXPECT_EQ(console.text(), "post failed (test)\n");
}

TEST(PostQueue, WithARateAPostHeldBackTooLongIsDroppedWithItsLine) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  // One place in ten minutes and a wait of 20 ms make sure that the second post is dropped before
  // it could be sent. The line's "over a minute" is fixed text and does not follow maxHold.
  limits.window = 10min;
  limits.maxHold = 20ms;
  PostQueue queue(sink, limits, console);
  queue.sendMessage("answered");
  queue.sendMessage("too late");
  ASSERT_TRUE(
      test::eventually([&] { return console.text().find("too late") != std::string::npos; }, 10s));
  EXPECT_EQ(sink.posts(), Texts{"answered"});
  EXPECT_EQ(console.text(),
            "Dropped a post held back over a minute by the posting rate: too late\n");
}

// A queue's end stops its sender at once, however often: under the Windows build a stop that
// reached the sender through a stop_token was now and then lost, and the end waited for ever.
TEST(PostQueue, WithARateEveryQueueEndsAtOnce) {
  test::finishesWithin(60s, "ending 300 post queues", [] {
    for (int i = 0; i < 300; ++i) {
      RecordingChatSink sink;
      CapturingConsole console;
      PostingLimits limits;
      limits.postsPer30Seconds = 1;
      PostQueue queue(sink, limits, console);
      // Half of the queues end with a post given just before and half without any, so a stop is
      // tested both while the sender has work and while it is idle.
      if (i % 2 == 1) queue.sendMessage("sent");
    }
  });
}

TEST(PostQueue, WithARateTheQueueEndsAtOnceWhilePostsWait) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block ends the queue before the time is read. "waits" could go only after 30 s, so
    // staying under 5 s shows that the end gives it up, and the empty console that it does so
    // without a line.
    PostQueue queue(sink, limits, console);
    queue.sendMessage("sent");
    queue.sendMessage("waits");
    ASSERT_TRUE(test::eventually([&] { return sink.posts().size() == 1; }, 10s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(sink.posts(), Texts{"sent"});
  EXPECT_EQ(console.text(), "");
}

// A sink the service refuses a chosen post of, as GraphqlChatClient reports a refusal.
struct RefusingSink : GatedSink {
  std::string refused;
  bool deliver(const std::string& text) override {
    // The post is recorded, and held by the gate, before the answer is given, so a refused piece
    // still appears in posts(). The comparison is with one piece, not with the whole text.
    sendMessage(text);
    return text != refused;
  }
};

TEST(PostQueue, ThePostersHearWhetherTheServiceTookTheirPost) {
  for (const bool rate : {false, true}) {
    RefusingSink sink;
    sink.refused = "@Bob one refused";
    // Without a rate the test's own thread sends, and a shut gate would block it for ever.
    if (!rate) sink.letThrough();
    CapturingConsole console;
    PostingLimits limits;
    if (rate) limits.postsPer30Seconds = 20;
    limits.maxPostLength = 20;
    PostQueue queue(sink, limits, console);
    std::vector<std::pair<std::string, bool>> told;
    const auto track = [&](const std::string& text) {
      // The text is captured by value because the callback may run after track() has returned.
      queue.sendTracked(text, [&told, text](bool taken) { told.emplace_back(text, taken); });
    };
    track("@Ann taken in two pieces here");
    track("@Bob one refused piece");
    if (rate) {
      track("@Ann taken in two pieces here");  // merged with the same answer, still waiting behind
                                               // the gate
      sink.letThrough();
      ASSERT_TRUE(test::eventually(
          [&] {
            // With a rate the outcomes are collected here, on the test's thread, so the list needs
            // no lock.
            queue.runDelivered();  // as the loop does before each event
            return told.size() == 3;
          },
          10s));
    }
    // The merged answer hears false first, as it gets no posts of its own while the earlier one
    // still waits for the gate. The refused answer is not taken although its second piece is still
    // sent.
    const std::vector<std::pair<std::string, bool>> expected =
        rate ? std::vector<std::pair<std::string, bool>>{{"@Ann taken in two pieces here", false},
                                                         {"@Ann taken in two pieces here", true},
                                                         {"@Bob one refused piece", false}}
             : std::vector<std::pair<std::string, bool>>{{"@Ann taken in two pieces here", true},
                                                         {"@Bob one refused piece", false}};
    EXPECT_EQ(told, expected) << rate;
    EXPECT_EQ(sink.posts(),
              (Texts{"@Ann taken in two", "@Ann pieces here", "@Bob one refused", "@Bob piece"}))
        << rate;
  }
}

TEST(PostQueue, AFailedOrDroppedAnswerIsNotTaken) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  limits.window = 10min;
  limits.maxHold = 20ms;
  PostQueue queue(sink, limits, console);
  // The failed request uses up the window's only place: otherwise "dropped" would be sent and told
  // true.
  sink.failNext = 1;
  std::vector<std::pair<std::string, bool>> told;
  for (const char* text : {"fails", "dropped"})
    queue.sendTracked(text, [&told, text](bool taken) { told.emplace_back(text, taken); });
  ASSERT_TRUE(test::eventually(
      [&] {
        queue.runDelivered();
        return told.size() == 2;
      },
      10s));
  EXPECT_EQ(told,
            (std::vector<std::pair<std::string, bool>>{{"fails", false}, {"dropped", false}}));
}

TEST(PostQueue, AFloodOfDropsIsOneLineThenOneCountAMinute) {
  RecordingChatSink sink;
  CapturingConsole console;
  PostingLimits limits;
  limits.postsPer30Seconds = 1;
  limits.window = 10min;
  limits.maxHold = 20ms;
  limits.dropSummaryEvery = 300ms;
  // "spam 0" and "spam 1" may wait and "spam 2" is the first one refused, so it gets the line of
  // its own. The other 47 refusals and the two waiting posts, dropped after 20 ms, make the 49 of
  // the summary.
  limits.bounds.piecesPerViewer = 2;
  PostQueue queue(sink, limits, console);
  queue.sendMessage("answered");
  {
    // sendMessage takes no sender, so this scope marks the posts given inside it as one viewer's.
    // "answered" was given outside and does not count towards the 2.
    PostOriginScope origin({PostRoom::viewers, "mallory"});
    for (int i = 0; i < 50; ++i) queue.sendMessage("spam " + std::to_string(i));
  }
  ASSERT_TRUE(test::eventually([&] { return console.lines().size() >= 2; }, 10s)) << console.text();
  // Longer than the 300 ms between summaries, so a second one would have shown up by now.
  std::this_thread::sleep_for(400ms);  // no further line once the count is told
  EXPECT_EQ(sink.posts(), Texts{"answered"});
  EXPECT_EQ(console.lines(),
            (Texts{"Dropped a post over the posts one viewer or answer may have waiting: spam 2",
                   droppedPostsSummary(49)}));
}

TEST(PostQueue, TheDroppedLineShowsTheStartOfThePostSafely) {
  EXPECT_EQ(
      droppedPostLine("hi\x1b[2J"),
      "Dropped a post held back over a minute by the posting rate: " + consoleSafe("hi\x1b[2J"));
  // The twenty \xE2 bytes each start a three-byte character that does not follow, so the text is
  // not valid UTF-8. The line must be valid all the same, and the cut must not split a character.
  const std::string line = droppedPostLine(std::string(30, 'a') + std::string(20, '\xE2') +
                                           "\xC3\xA9\xC3\xA9" + std::string(500, 'z'));
  EXPECT_LT(line.size(), 200u);
  EXPECT_EQ(line.substr(line.size() - 3), "...");
  EXPECT_TRUE(isValidUtf8(line)) << line;
}

}  // namespace
}  // namespace sk
