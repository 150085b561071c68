// The event loop's stages and failure levels, driven through a scripted feed and recording rows.
#include "loop/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

using test::giftEvent;
using test::textEvent;

struct LoopFixture : test::Fixture {
  test::ScriptedFeed feed;
  std::vector<std::string> ran;          // rows and stages that ran, in order
  std::vector<std::string> viewerLines;  // the texts the viewer-line hook was given
  std::vector<std::chrono::milliseconds> pauses;
  EchoGuard echo;
  DispatchTable table;
  bool rewardTransfers = false;                 // the token reward stage makes a transfer
  std::exception_ptr channelThrows;             // what the event stage throws, if anything
  std::chrono::steady_clock::time_point now{};  // the loop's clock, for its repeat limits

  DispatchRow row(std::string word, Gate gate = Gate::None, bool fails = false) {
    return {word, gate, holdsWord(word),
            [this, word, fails](BotState&, const ChatLine&, Services&) {
              ran.push_back(word);
              if (fails) throw CommandFailure(word + " failed");
            }};
  }

  EventLoop makeLoop(DispatchTable table) {
    LoopParts parts;
    parts.table = std::move(table);
    parts.timedStage.handler = [this](BotState&, const ChatLine& line, Services&) {
      if (line.holds("!timedmsg")) {
        ran.push_back("timed");
        throw PostFailure("usage reply failed");
      }
    };
    parts.chatSpeech = [this](const ChatLine& line, Services& services) {
      ran.push_back("speak");
      services.speech->speak(line.text);
    };
    parts.gift.tokenReward = [this](BotState&, const ChatEvent& e, Services& services) {
      ran.push_back("tokens");
      if (rewardTransfers) services.wallet->transfer(userKey(e.sender), 1.0, "BASED", "gift");
    };
    parts.gift.giftPoints = [this](BotState& state, const ChatEvent& e, Services&) {
      ran.push_back("giftPoints");
      state.points.set(userKey(e.sender), 10);
    };
    parts.gift.donationSpeech = [this](const ChatEvent&, Services& services) {
      ran.push_back("donation");
      services.speech->speak("donation");
    };
    parts.viewerLine = [this](BotState&, const ChatLine& line) {
      viewerLines.push_back(line.text);
    };
    parts.channelEvents = [this](BotState&, const ChatEvent&, Services&) {
      ran.push_back("channel");
      if (channelThrows) std::rethrow_exception(channelThrows);
    };
    return EventLoop(
        state, services, feed, std::move(parts), &echo,
        Backoff([this](std::chrono::milliseconds d) { pauses.push_back(d); }, [] { return 0.0; }),
        [this] { return now; });
  }
};

TEST(EventLoop, RowsRunInTableOrderAndAFailureSkipsTheRest) {
  LoopFixture fx;
  auto loop =
      fx.makeLoop({fx.row("!a"), fx.row("!b", Gate::None, true), fx.row("!c"), fx.row("!d")});
  loop.handleEvent(textEvent("Alice", "!d !c !b !a"));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"!a", "!b"}));
  EXPECT_NE(fx.console.text().find("!b failed"), std::string::npos);
  // The sender was recorded before the command stage failed.
  EXPECT_TRUE(fx.state.engagementList.contains("alice"));
}

TEST(EventLoop, GatesFollowTheSwitches) {
  struct Case {
    bool points, tokens;
    std::vector<std::string> expected;
  };
  for (const Case& c :
       {Case{false, false, {"!free"}}, Case{true, false, {"!pts", "!free"}},
        Case{false, true, {"!tok", "!free"}}, Case{true, true, {"!pts", "!tok", "!free"}}}) {
    LoopFixture fx;
    fx.state.settings.enablePoints = c.points;
    fx.state.settings.enableBased = c.tokens;
    auto loop =
        fx.makeLoop({fx.row("!pts", Gate::Points), fx.row("!tok", Gate::Tokens), fx.row("!free")});
    loop.handleEvent(textEvent("bob", "!free !tok !pts"));
    EXPECT_EQ(fx.ran, c.expected) << c.points << c.tokens;
  }
}

TEST(EventLoop, CommandTestIsOnTheLowerCasedLine) {
  LoopFixture fx;
  auto loop = fx.makeLoop({fx.row("!gamble")});
  loop.handleEvent(textEvent("Bob", "!GAMBLE 10"));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"!gamble"}));
}

TEST(EventLoop, GiftStageCreditsSavesAndNeverRunsCommands) {
  LoopFixture fx;
  fx.state.settings.enablePoints = true;
  fx.state.settings.enableBased = true;
  fx.state.settings.autoLinoToBased = true;
  fx.state.settings.ttsForDonations = true;
  auto loop = fx.makeLoop({fx.row("!help")});
  loop.handleEvent(giftEvent("Carol", "!help"));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"tokens", "giftPoints", "donation"}));
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_NE(fx.console.text().find("Carol send a !help"), std::string::npos);
  EXPECT_EQ(fx.dir.read("points.txt"), R"({"carol": 10})");
}

TEST(EventLoop, GiftStageStepsFollowTheirSwitches) {
  LoopFixture fx;  // everything off: only the console line
  auto loop = fx.makeLoop({});
  loop.handleEvent(giftEvent("Carol", "LEMON"));
  EXPECT_TRUE(fx.ran.empty());
  fx.state.settings.enableBased = true;  // autoLinoToBased still off
  fx.state.settings.ttsForDonations = true;
  loop.handleEvent(giftEvent("Carol", ""));  // an empty code is never spoken
  EXPECT_TRUE(fx.ran.empty());
}

TEST(EventLoop, DonationSpeechFailureEndsOnlyTheGiftStage) {
  LoopFixture fx;
  fx.state.settings.ttsForDonations = true;
  fx.speech.failSpeak = true;
  auto loop = fx.makeLoop({});
  EXPECT_NO_THROW(loop.handleEvent(giftEvent("Carol", "LEMON")));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"donation"}));
}

TEST(EventLoop, ChatSpeechFailureEmptiesTheLine) {
  LoopFixture fx;
  fx.state.settings.tts = true;
  fx.speech.failSpeak = true;
  auto loop = fx.makeLoop({fx.row("hello")});
  loop.handleEvent(textEvent("Dave", "hello"));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"speak"}));
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_TRUE(fx.viewerLines.empty());
  EXPECT_NE(fx.console.text().find("Dave: hello"), std::string::npos);
}

TEST(EventLoop, EmptyTextStillRecordsTheSender) {
  LoopFixture fx;
  auto loop = fx.makeLoop({fx.row("!")});
  loop.handleEvent(textEvent("Erin", ""));
  EXPECT_TRUE(fx.state.engagementList.contains("erin"));
  EXPECT_TRUE(fx.ran.empty());
}

TEST(EventLoop, EventWithNeitherGiftNorTextDoesNothing) {
  LoopFixture fx;
  auto loop = fx.makeLoop({fx.row("")});
  loop.handleEvent(ChatEvent{});
  EXPECT_TRUE(fx.ran.empty());
  EXPECT_EQ(fx.console.text(), "");
}

TEST(EventLoop, FailedTimedStageAnswerReconnectsAndSkipsCommands) {
  LoopFixture fx;
  fx.feed.push(textEvent("op", "!timedmsg !help"));
  auto loop = fx.makeLoop({fx.row("!help")});
  loop.step();
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"timed"}));
  EXPECT_EQ(fx.feed.connects, 1);
  EXPECT_NE(fx.console.text().find("\nCreating connection\n\n"), std::string::npos);
}

TEST(EventLoop, FeedFailureReconnectsAtOnceThenBacksOffUntilTheServiceIsBack) {
  LoopFixture fx;
  fx.feed.pushFailure("closed");
  fx.feed.failConnects = 4;
  auto loop = fx.makeLoop({});
  loop.step();
  EXPECT_EQ(fx.feed.connects, 5);
  using ms = std::chrono::milliseconds;
  // First retry at once (no pause recorded), then 0.5 s doubling; jitter 0 gives 80 %.
  EXPECT_EQ(fx.pauses, (std::vector<ms>{ms(400), ms(800), ms(1600), ms(3200)}));
  // Each failed attempt is reported; each attempt prints the connection lines.
  std::string out = fx.console.text();
  std::size_t count = 0;
  for (std::size_t p = out.find("Creating connection"); p != std::string::npos;
       p = out.find("Creating connection", p + 1))
    ++count;
  EXPECT_EQ(count, 5u);
  EXPECT_NE(out.find("connection refused (test)"), std::string::npos);
}

TEST(EventLoop, EachFailedReconnectNamesTheReasonAndThePauseItIsAboutToTake) {
  LoopFixture fx;
  fx.feed.pushFailure("closed");
  fx.feed.failConnects = 7;
  auto loop = fx.makeLoop({});
  loop.step();
  ASSERT_EQ(fx.pauses.size(), 7u);
  std::vector<std::string> reports;
  for (const std::string& line : fx.console.lines())
    if (line.find("connection refused (test)") != std::string::npos) reports.push_back(line);
  // The pause named is the jittered one actually slept (80 % with jitter 0), not the nominal one.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "connection refused (test); next try in 0.4 s",
                         "connection refused (test); next try in 0.8 s",
                         "connection refused (test); next try in 1.6 s",
                         "connection refused (test); next try in 3.2 s",
                         "connection refused (test); next try in 6.4 s",
                         "connection refused (test); next try in 13 s",
                         "connection refused (test); next try in 24 s",  // 80 % of the 30 s cap
                     }));
}

TEST(EventLoop, BackoffDrawsEachPauseOnceSoTheNamedPauseIsTheOneSlept) {
  std::vector<std::chrono::milliseconds> slept;
  std::vector<double> draws{0.5, 0.25};
  int drawn = 0;
  Backoff backoff([&](std::chrono::milliseconds d) { slept.push_back(d); },
                  [&] { return draws.at(drawn++); });
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(backoff.upcomingPause(), ms(0)) << "the first retry is at once";
  backoff.pause();
  EXPECT_EQ(backoff.upcomingPause(), ms(450));
  EXPECT_EQ(backoff.upcomingPause(), ms(450)) << "asking again draws nothing new";
  backoff.pause();
  EXPECT_EQ(backoff.upcomingPause(), ms(850));
  backoff.reset();
  EXPECT_EQ(backoff.upcomingPause(), ms(0)) << "a reset forgets the pause already drawn";
  EXPECT_EQ(slept, (std::vector<ms>{ms(450)}));
  EXPECT_EQ(drawn, 2);
}

TEST(EventLoop, BackoffIsCappedAndResetOnceAFrameDecodes) {
  Backoff backoff([](std::chrono::milliseconds) {}, [] { return 0.0; });
  for (int i = 0; i < 12; ++i) backoff.pause();
  EXPECT_EQ(backoff.nextDelay(), std::chrono::milliseconds(30000));
  backoff.reset();
  EXPECT_EQ(backoff.nextDelay(), std::chrono::milliseconds(0));

  LoopFixture fx;
  fx.feed.pushFailure("closed");
  fx.feed.push(textEvent("a", "hi"));
  fx.feed.pushFailure("closed again");
  auto loop = fx.makeLoop({});
  loop.step();
  loop.step();
  loop.step();
  EXPECT_TRUE(fx.pauses.empty()) << "a decoded frame resets the backoff";
  EXPECT_EQ(fx.feed.connects, 2);
}

TEST(EventLoop, OwnEchoIsPrintedButNotSpokenRecordedOrDispatched) {
  LoopFixture fx;
  fx.state.settings.tts = true;
  auto loop = fx.makeLoop({fx.row("!gamble")});
  fx.echo.recordPost("Invalid format! !gamble [AMOUNT]");
  loop.handleEvent(textEvent("bot", "Invalid format! !gamble [AMOUNT]"));
  EXPECT_TRUE(fx.ran.empty());
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_TRUE(fx.viewerLines.empty());  // the timers do not count the bot's own posts
  EXPECT_NE(fx.console.text().find("bot: Invalid format!"), std::string::npos);
  // The post was used up: a viewer typing the same text afterwards is a normal line.
  loop.handleEvent(textEvent("viewer", "Invalid format! !gamble [AMOUNT]"));
  EXPECT_EQ(fx.ran, (std::vector<std::string>{"speak", "!gamble"}));
  EXPECT_EQ(fx.viewerLines, std::vector<std::string>{"Invalid format! !gamble [AMOUNT]"});
}

TEST(EventLoop, ViewerTextCannotDriveTheTerminal) {
  LoopFixture fx;
  auto loop = fx.makeLoop({});
  loop.handleEvent(textEvent("Evil\x1b[2J", "hi\x1b]0;pwned\x07\rPoints loaded!"));
  std::string out = fx.console.text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// Each call that can block, reached from the stage that reaches it in the bot: by then the
// console already shows the line that caused it, though more frames are waiting.
TEST(EventLoop, ALineShowsBeforeAnythingItCausesCanBlock) {
  struct Case {
    const char* name;
    ChatEvent event;
    std::string line;
    std::function<void(LoopFixture&)> setUp;
  };
  auto rowCalling = [](std::function<void(Services&)> call) {
    return DispatchRow{"!pepes", Gate::None, holdsWord("!pepes"),
                       [call](BotState&, const ChatLine&, Services& services) { call(services); }};
  };
  const Case cases[] = {
      {"a command's post", textEvent("Viewer", "!pepes"), "Viewer: !pepes",
       [&](LoopFixture& fx) {
         fx.table.push_back(rowCalling([](Services& s) { s.chat.sendMessage("link"); }));
       }},
      {"a command's HTTP request", textEvent("Viewer", "!pepes"), "Viewer: !pepes",
       [&](LoopFixture& fx) {
         fx.table.push_back(rowCalling([](Services& s) { s.http->get("https://x.test/a.m3u8"); }));
       }},
      {"a command's token transfer", textEvent("Viewer", "!pepes"), "Viewer: !pepes",
       [&](LoopFixture& fx) {
         fx.table.push_back(rowCalling([](Services& s) { s.wallet->transfer("a", 1.0, "B", ""); }));
       }},
      {"a command's resend of a transfer", textEvent("Viewer", "!pepes"), "Viewer: !pepes",
       [&](LoopFixture& fx) {
         fx.table.push_back(rowCalling([](Services& s) {
           s.wallet->resend({"a", "1.0 B", "tx-unknown"});
         }));
       }},
      {"chat speech", textEvent("Dave", "hello there"), "Dave: hello there",
       [](LoopFixture& fx) { fx.state.settings.tts = true; }},
      {"a gift's token reward", giftEvent("Bob", "LEMON"), "Bob send a LEMON",
       [](LoopFixture& fx) {
         fx.state.settings.enableBased = true;
         fx.state.settings.autoLinoToBased = true;
         fx.rewardTransfers = true;
       }},
      {"donation speech", giftEvent("Bob", "LEMON"), "Bob send a LEMON",
       [](LoopFixture& fx) { fx.state.settings.ttsForDonations = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    test::ScriptedHttp http;
    fx.services.http = &http;
    std::vector<std::string> shownWhenBlocking;
    auto witness = [&](const std::string&) { shownWhenBlocking.push_back(fx.console.written()); };
    fx.chat.onSend = witness;
    fx.speech.onSpeak = witness;
    fx.wallet.failWhen = witness;
    http.script = [&](const test::ScriptedHttp::Request& request) {
      witness(request.url);
      return HttpResponse{200, ""};
    };
    c.setUp(fx);
    fx.feed.push(c.event);
    fx.feed.push(textEvent("Next", "a frame still waiting"));
    auto loop = fx.makeLoop(fx.table);
    loop.step();
    ASSERT_EQ(shownWhenBlocking.size(), 1u);
    EXPECT_NE(shownWhenBlocking[0].find(c.line + "\n"), std::string::npos) << shownWhenBlocking[0];
  }
}

// Lines that cause nothing that can block are written together once no frame is waiting.
TEST(EventLoop, PlainLinesAreWrittenInOneBatchOnceTheFeedIsQuiet) {
  LoopFixture fx;
  for (const char* text : {"one", "two", "three"}) fx.feed.push(textEvent("V", text));
  auto loop = fx.makeLoop({fx.row("!pepes")});
  loop.step();
  loop.step();
  EXPECT_EQ(fx.console.written(), "");
  loop.step();
  EXPECT_EQ(fx.console.written(), "V: one\nV: two\nV: three\n");
}

ChatEvent signalEvent(FeedSignal signal, std::string refusal = {}) {
  ChatEvent event;
  event.signal = signal;
  event.refusal = std::move(refusal);
  return event;
}

// Records what the loop tells the control room, by name.
struct RecordingObserver : LoopObserver {
  std::vector<std::string> calls;
  void chatLine(const ChatEvent&, bool) override { calls.push_back("chatLine"); }
  void gift(const ChatEvent&) override { calls.push_back("gift"); }
  void channelEvent(const ChatEvent&) override { calls.push_back("channelEvent"); }
  void commandRan(const DispatchRow&) override { calls.push_back("commandRan"); }
  void feedOpen() override { calls.push_back("feedOpen"); }
  void feedLost(std::string_view) override { calls.push_back("feedLost"); }
  void reconnecting(int, std::chrono::milliseconds) override { calls.push_back("reconnecting"); }
  void betweenFrames() override {}
};

struct RecordingTap : ConsoleTap {
  std::vector<std::pair<std::string, LineKind>> lines;
  void printed(const PrintedLine& line) override {
    lines.emplace_back(std::string(line.text), line.kind);
  }
};

const std::string kFollowing = "Connected: following the chat of streamer";
const std::string kFollowingAgain = "Connected again: following the chat of streamer";

TEST(EventLoop, SaysOnceWhenEachConnectionIsAcknowledgedAndWhenItIsBack) {
  LoopFixture fx;
  fx.state.settings.streamerBlockchainUsername = "streamer";
  fx.feed.push(signalEvent(FeedSignal::acknowledged));
  fx.feed.push(signalEvent(FeedSignal::acknowledged));  // the same connection: said already
  fx.feed.pushFailure("closed");
  fx.feed.push(signalEvent(FeedSignal::acknowledged));
  fx.feed.push(signalEvent(FeedSignal::acknowledged));
  auto loop = fx.makeLoop({});
  for (int i = 0; i < 5; ++i) loop.step();
  EXPECT_EQ(fx.console.lines(),
            (std::vector<std::string>{kFollowing, "", "Creating connection", "", kFollowingAgain}));
}

TEST(EventLoop, TheStreamerNamedComesFromTheSettingsMadeSafeToShow) {
  LoopFixture fx;
  fx.state.settings.streamerBlockchainUsername = "stre\x1b[2Jamer";
  auto loop = fx.makeLoop({});
  loop.handleEvent(signalEvent(FeedSignal::acknowledged));
  const std::string out = fx.console.text();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.rfind("Connected: following the chat of stre", 0), 0u) << out;
}

TEST(EventLoop, ARefusedSubscriptionIsAFailureLineNamingTheSettingToCheck) {
  const std::string hint =
      " Check streamerBlockchainUsername in config.ini (the name in your channel's address).";
  const struct {
    const char* name;
    std::string refusal;
    std::string line;
  } cases[] = {
      {"the service's reason", "Streamer streamr not found",
       "The chat service refused the subscription: Streamer streamr not found." + hint},
      {"a reason ending its own sentence", "No such streamer.",
       "The chat service refused the subscription: No such streamer." + hint},
      {"no reason", "", "The chat service refused the subscription and gave no reason." + hint},
      {"a reason that would drive the terminal", "bad\x1b[2J\r\nPoints loaded!",
       "The chat service refused the subscription: bad\\x1b[2J\\x0d\\x0aPoints loaded!." + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    RecordingTap tap;
    fx.console.setTap(&tap);
    auto loop = fx.makeLoop({});
    loop.handleEvent(signalEvent(FeedSignal::refused, c.refusal));
    EXPECT_EQ(fx.console.lines(), std::vector<std::string>{c.line});
    ASSERT_EQ(tap.lines.size(), 1u);
    EXPECT_EQ(tap.lines[0].second, LineKind::failure);
  }
}

TEST(EventLoop, ARefusalIsReportedAtMostOnceAMinuteWhateverItsMessage) {
  LoopFixture fx;
  auto loop = fx.makeLoop({});
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const std::string& line : fx.console.lines())
      n += line.find("refused the subscription") != std::string::npos;
    return n;
  };
  loop.handleEvent(signalEvent(FeedSignal::refused, "Streamer streamr not found"));
  fx.now += std::chrono::seconds(30);
  loop.handleEvent(signalEvent(FeedSignal::refused, "Streamer streamr not found"));
  fx.now += std::chrono::seconds(29);
  loop.handleEvent(signalEvent(FeedSignal::refused, "another message, id 42"));
  EXPECT_EQ(refusals(), 1u);
  fx.now += std::chrono::seconds(1);
  loop.handleEvent(signalEvent(FeedSignal::refused, "Streamer streamr not found"));
  EXPECT_EQ(refusals(), 2u);
}

// The frames that tell the feed's state hold no chat line: they post nothing, credit nothing,
// record nobody and tell the control room nothing beyond what the console prints.
TEST(EventLoop, FeedSignalsChangeNothingElse) {
  LoopFixture fx;
  fx.state.settings.enablePoints = true;
  fx.state.settings.tts = true;
  RecordingObserver observer;
  auto loop = fx.makeLoop({fx.row("")});  // a row that every chat line would run
  loop.setObserver(&observer);
  loop.handleEvent(signalEvent(FeedSignal::acknowledged));
  loop.handleEvent(signalEvent(FeedSignal::refused, "Streamer streamr not found"));
  EXPECT_TRUE(fx.ran.empty());
  EXPECT_TRUE(observer.calls.empty());
  EXPECT_TRUE(fx.chat.posts().empty());
  EXPECT_TRUE(fx.speech.spoken.empty());
  EXPECT_TRUE(fx.state.engagementList.empty());
  EXPECT_EQ(fx.dir.read("points.txt"), "");
  EXPECT_EQ(fx.console.lines().size(), 2u);
}

}  // namespace
}  // namespace sk

namespace sk {
namespace {

ChatEvent followEvent(const std::string& sender) {
  ChatEvent event;
  event.channel.emplace();
  event.sender = sender;
  return event;
}

// The observer hears of the event before its stage runs; what the stage throws is printed (a
// speech failure has been by the speech itself) and the next event is handled as usual.
TEST(EventLoop, AChannelEventIsToldFirstAndItsStageFailureEndsOnlyThatStage) {
  struct Case {
    std::exception_ptr thrown;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {nullptr, {"Alice: hi"}},
      {std::make_exception_ptr(PostFailure("Could not post: down")),
       {"Could not post: down", "Alice: hi"}},
      {std::make_exception_ptr(SpeechFailure("speech failed")), {"Alice: hi"}},
  };
  for (const Case& c : cases) {
    LoopFixture fx;
    fx.channelThrows = c.thrown;
    RecordingObserver observer;
    auto loop = fx.makeLoop({fx.row("hi")});
    loop.setObserver(&observer);
    loop.handleEvent(followEvent("Alice"));
    EXPECT_EQ(observer.calls, std::vector<std::string>{"channelEvent"});
    loop.handleEvent(textEvent("Alice", "hi"));
    EXPECT_EQ(fx.ran, (std::vector<std::string>{"channel", "hi"}));
    EXPECT_EQ(fx.console.lines(), c.lines);
    EXPECT_TRUE(fx.pauses.empty());  // no reconnect
  }
}

}  // namespace
}  // namespace sk
