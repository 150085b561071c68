/*
 * Checks how channel events such as follows, subscriptions, hosts and bans become console lines,
 * chat thanks, speech and points. Events go in one at a time through handle(), and endOfBatch()
 * closes a batch by saving the points gathered from follows and posting their joint thanks, if the
 * last such thanks is long enough ago. The tests share a fixture whose clock moves by hand, so
 * that gap can be crossed without waiting. Followers are remembered in the bot's state and in a
 * file, which keeps a repeated follow from being rewarded twice.
 */
#include "events/channel_events.h"
#include "events/followers_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "../support/fakes.h"
#include "points/ledger.h"

namespace sk {
namespace {

using K = ChannelEventKind;

// Makes an event whose channel part is filled in, as the helpers below need: they write through
// event.channel without testing it. An empty username stands for an event that names no account.
ChatEvent channelEvent(K kind, const std::string& sender, const std::string& username = "") {
  ChatEvent event;
  event.channel.emplace();
  event.channel->kind = kind;
  event.sender = sender;
  event.username = username;
  return event;
}

ChatEvent subscription(const std::string& sender, std::int64_t months) {
  ChatEvent event = channelEvent(K::subscription, sender, sender + "_acct");
  event.channel->months = months;
  return event;
}

// Settings with everything turned on. There are points for follows and subscriptions but none for
// hosts, and the messages are worded so that a test can tell them from the console lines.
EventSettings thanking() {
  EventSettings settings;
  settings.present = true;
  settings.followMessage = "Thanks for the follow, $(user)!";
  settings.subscriptionMessage = "$(user) subscribed for $(months) months!";
  settings.hostMessage = "$(user) brought $(viewers) friends";
  settings.followPoints = 25;
  settings.subscriptionPoints = 500;
  settings.speakEvents = true;
  return settings;
}

// The clock passed to `events` captures this object, so a copy would go on reading the original's
// time. `now` is declared before `events` and is set by the time the clock can be asked.
struct EventsFixture {
  test::Fixture fx;
  std::chrono::steady_clock::time_point now{};
  ChannelEvents events;
  explicit EventsFixture(EventSettings settings = thanking())
      : events(
            std::move(settings),
            [](BotState& state, const std::string& key, std::int64_t n) {
              credit(state.points, key, n);
            },
            [this] { return now; }) {
    fx.state.settings.enablePoints = true;
  }
  // One event in a quiet chat: a batch of its own, well after the last.
  void handle(const ChatEvent& event) {
    now += std::chrono::minutes(1);
    events.handle(fx.state, event, fx.services);
    events.endOfBatch(fx.state, fx.services);
  }
  // An absent viewer gives no value, which keeps "never credited" apart from a balance of 0.
  std::optional<std::int64_t> balance(const std::string& key) {
    const auto* found = fx.state.points.find(key);
    return found ? std::optional<std::int64_t>(*found) : std::nullopt;
  }
};

// Default settings have no section present. Points are enabled by the fixture, so the silence must
// come from the missing section and not from the economy being off.
TEST(ChannelEvents, WithoutTheSectionNothingHappensForAnyKind) {
  EventsFixture f{EventSettings{}};
  ChatEvent deletion = channelEvent(K::deletion, "");
  deletion.channel->deletedIds = {"m1"};
  for (const ChatEvent& event : {channelEvent(K::follow, "Alice"), subscription("Bob", 2),
                                 channelEvent(K::host, "Cy"), deletion, channelEvent(K::ban, "Dan"),
                                 channelEvent(K::moderator, "Eve"), channelEvent(K::chatMode, "")})
    f.handle(event);
  EXPECT_TRUE(f.fx.console.lines().empty());
  EXPECT_TRUE(f.fx.chat.posts().empty());
  EXPECT_TRUE(f.fx.speech.spoken.empty());
  EXPECT_TRUE(f.fx.state.points.empty());
  EXPECT_EQ(f.fx.dir.read("points.txt"), "");
}

struct LineCase {
  const char* name;
  ChatEvent event;
  std::string line;
};

// GoogleTest finds this by argument lookup and prints the case's name on a failure instead of the
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the event by value, so a case can adjust a temporary in place. The change is a plain
// function pointer, which only lambdas without captures convert to.
ChatEvent with(ChatEvent event, void (*change)(ChannelEvent&)) {
  change(*event.channel);
  return event;
}

class ChannelEventLine : public testing::TestWithParam<LineCase> {};

// The line is text for a terminal: control bytes in names and modes come out as visible escapes,
// so a newline becomes the four characters \x0a. Counts of one take the singular.
TEST_P(ChannelEventLine, SaysWhatHappenedWithNamesMadeSafe) {
  EXPECT_EQ(channelEventLine(GetParam().event), GetParam().line);
}

// The last argument names each test after its case. GoogleTest requires such names to be unique
// and without blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ChannelEventLine,
    testing::Values(
        LineCase{"follow", channelEvent(K::follow, "Alice"), "Alice followed"},
        LineCase{"followNameWithAnEscape", channelEvent(K::follow, "A\x1b[2Jlice"),
                 "A\\x1b[2Jlice followed"},
        LineCase{"subscription", subscription("Bob", 3), "Bob subscribed (3 months)"},
        LineCase{"subscriptionOfAMonth", subscription("Bob", 1), "Bob subscribed (1 month)"},
        LineCase{"host", with(channelEvent(K::host, "Cy"), [](ChannelEvent& c) { c.viewers = 25; }),
                 "Cy is hosting with 25 viewers"},
        LineCase{"hostOfOne",
                 with(channelEvent(K::host, "Cy"), [](ChannelEvent& c) { c.viewers = 1; }),
                 "Cy is hosting with 1 viewer"},
        LineCase{
            "deletionOfOne",
            with(channelEvent(K::deletion, ""), [](ChannelEvent& c) { c.deletedIds = {"m1"}; }),
            "a moderator deleted a message"},
        LineCase{"deletionOfTwo",
                 with(channelEvent(K::deletion, ""),
                      [](ChannelEvent& c) {
                        c.deletedIds = {"m1", "m2"};
                      }),
                 "a moderator deleted 2 messages"},
        LineCase{"ban", channelEvent(K::ban, "Dan"), "Dan was banned"},
        LineCase{"moderatorAdded",
                 with(channelEvent(K::moderator, "Eve"), [](ChannelEvent& c) { c.added = true; }),
                 "Eve is now a moderator"},
        LineCase{"moderatorRemoved", channelEvent(K::moderator, "Eve"),
                 "Eve is no longer a moderator"},
        LineCase{
            "chatMode",
            with(channelEvent(K::chatMode, ""), [](ChannelEvent& c) { c.mode = "Follow\nOnly"; }),
            "the chat mode is now Follow\\x0aOnly"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The follower is known by account name, or by the display name in lower case when there is none.
// A repeat still gets a console line, "followed again", but no thanks, speech or points.
TEST(ChannelEvents, AFollowIsThankedCreditedSavedAndSpokenOncePerViewerPerRun) {
  EventsFixture f;
  f.handle(channelEvent(K::follow, "Alice", "alice"));
  // Unfollowed and followed again, under another spelling of the same account.
  f.handle(channelEvent(K::follow, "ALICE", "alice"));
  f.handle(channelEvent(K::follow, "Bob"));  // no account name: known by the display key
  f.handle(channelEvent(K::follow, "bob"));
  EXPECT_EQ(f.fx.console.lines(),
            (std::vector<std::string>{"Alice followed", "Alice received 25 for following",
                                      "ALICE followed again", "Bob followed",
                                      "Bob received 25 for following", "bob followed again"}));
  EXPECT_EQ(f.fx.chat.posts(), (std::vector<std::string>{"Thanks for the follow, Alice!",
                                                         "Thanks for the follow, Bob!"}));
  EXPECT_EQ(f.fx.speech.spoken, (std::vector<std::string>{"Alice followed", "Bob followed"}));
  EXPECT_EQ(f.balance("alice"), 25);
  EXPECT_EQ(f.balance("bob"), 25);
  EXPECT_EQ(f.fx.dir.read("points.txt"), R"({"alice": 25, "bob": 25})");
}

// Forty follows in one batch give one post, one spoken line and one save, yet 40 credits. Three
// names are listed and the rest counted: 40 - 3 = 37.
TEST(ChannelEvents, AFollowFloodIsThankedSpokenAndSavedTogetherAndEveryoneIsCredited) {
  EventsFixture f;
  for (int i = 0; i < 40; ++i)
    f.events.handle(f.fx.state, channelEvent(K::follow, "F" + std::to_string(i)), f.fx.services);
  EXPECT_EQ(f.fx.dir.read("points.txt"), "");  // not one save per follow
  f.events.endOfBatch(f.fx.state, f.fx.services);
  // The clock has not moved since the fixture was made, yet this first thanks goes out: the gap
  // counts only from an earlier thanks.
  EXPECT_EQ(f.fx.chat.posts(),
            (std::vector<std::string>{"Thanks for the follows, F0, F1, F2 and 37 others!"}));
  EXPECT_EQ(f.fx.speech.spoken, (std::vector<std::string>{"F0, F1, F2 and 37 others followed"}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(f.balance("f" + std::to_string(i)), 25) << i;
  EXPECT_NE(f.fx.dir.read("points.txt").find(R"("f39": 25)"), std::string::npos);

  // Follows right after a thanks wait for the next one; their points are saved at once.
  f.now += std::chrono::seconds(1);
  f.events.handle(f.fx.state, channelEvent(K::follow, "Gus"), f.fx.services);
  f.events.handle(f.fx.state, channelEvent(K::follow, "Hal"), f.fx.services);
  f.events.endOfBatch(f.fx.state, f.fx.services);
  // One second is within the gap, so there is no second post. The save in the next line does not
  // wait for the thanks.
  EXPECT_EQ(f.fx.chat.posts().size(), 1u);
  EXPECT_NE(f.fx.dir.read("points.txt").find(R"("hal": 25)"), std::string::npos);
  f.now += ChannelEvents::kFollowThanksGap;
  // No event has arrived since; closing an empty batch is enough to send a waiting thanks. The
  // caller must therefore keep calling this in a quiet chat.
  f.events.endOfBatch(f.fx.state, f.fx.services);
  EXPECT_EQ(f.fx.chat.posts().back(), "Thanks for the follows, Gus and Hal!");
  // Another kind of event thanks the follows gathered first, whatever the gap.
  f.now += std::chrono::seconds(1);
  f.events.handle(f.fx.state, channelEvent(K::follow, "Ivy"), f.fx.services);
  // No end of batch follows: handling the subscription itself posts Ivy's thanks ahead of Jo's,
  // which keeps the chat in the order of the events.
  f.events.handle(f.fx.state, subscription("Jo", 1), f.fx.services);
  const auto posts = f.fx.chat.posts();
  EXPECT_EQ(
      std::vector<std::string>(posts.end() - 2, posts.end()),
      (std::vector<std::string>{"Thanks for the follow, Ivy!", "Jo subscribed for 1 months!"}));
}

TEST(ChannelEvents, AFollowerIsRememberedAcrossARestart) {
  EventsFixture f;
  // A fixed time of day makes the saved file predictable. It is separate from the fixture's steady
  // clock, which measures only the gap between thanks.
  f.fx.services.wallClockMs = [] { return std::int64_t{1'765'000'000'000}; };
  f.handle(channelEvent(K::follow, "Alice", "alice"));
  EXPECT_EQ(f.fx.dir.read("followers.txt"), R"({"alice": 1765000000000})");
  // A restart: the table comes back from the file, the event stage starts afresh.
  BotState& state = f.fx.state;
  // Emptied first, so that what the new stage knows about Alice can come only from the file.
  state.followers.clear();
  f.fx.files.load(kFollowersFile, state);
  ChannelEvents again(thanking(), [](BotState& s, const std::string& key, std::int64_t n) {
    credit(s.points, key, n);
  });
  again.handle(state, channelEvent(K::follow, "Alice", "alice"), f.fx.services);
  again.endOfBatch(state, f.fx.services);
  EXPECT_EQ(f.fx.console.lines().back(), "Alice followed again");
  // 25 and not 50: the remembered follow earns nothing the second time, though this ChannelEvents
  // object has not seen Alice before.
  EXPECT_EQ(f.balance("alice"), 25);
  EXPECT_EQ(f.fx.chat.posts().size(), 1u);
}

// The second argument is the number of all viewers, not of the unnamed ones: with three names, 4
// leaves "1 other" and 40 leaves "37 others".
TEST(ChannelEvents, NamesTextCountsTheOthers) {
  const std::vector<std::string> abc{"A", "B", "C"};
  EXPECT_EQ(namesText({"A"}, 1), "A");
  EXPECT_EQ(namesText({"A", "B"}, 2), "A and B");
  EXPECT_EQ(namesText(abc, 3), "A, B and C");
  EXPECT_EQ(namesText(abc, 4), "A, B, C and 1 other");
  EXPECT_EQ(namesText(abc, 40), "A, B, C and 37 others");
}

// Subscriptions are not limited to one reward per viewer as follows are: 7 + 500 + 500 = 1007. The
// spoken text has its own wording and does not repeat the chat message.
TEST(ChannelEvents, EverySubscriptionIsThankedWithItsMonthsAndCredited) {
  EventsFixture f;
  f.fx.state.points.set("bob", 7);
  f.handle(subscription("Bob", 3));
  f.handle(subscription("Bob", 4));
  EXPECT_EQ(f.fx.chat.posts(), (std::vector<std::string>{"Bob subscribed for 3 months!",
                                                         "Bob subscribed for 4 months!"}));
  EXPECT_EQ(f.fx.speech.spoken, (std::vector<std::string>{"Bob subscribed for 3 months",
                                                          "Bob subscribed for 4 months"}));
  EXPECT_EQ(f.balance("bob"), 1007);
}

// Speech is turned on in these settings, so the silence is a rule for hosts and not an effect of
// the configuration.
TEST(ChannelEvents, AHostIsThankedAndNeitherCreditedNorSpoken) {
  EventsFixture f;
  f.handle(with(channelEvent(K::host, "Cy", "cy"), [](ChannelEvent& c) { c.viewers = 12; }));
  EXPECT_EQ(f.fx.chat.posts(), (std::vector<std::string>{"Cy brought 12 friends"}));
  EXPECT_TRUE(f.fx.speech.spoken.empty());
  EXPECT_TRUE(f.fx.state.points.empty());
}

TEST(ChannelEvents, WhatIsNotSetIsNotDone) {
  EventSettings quiet;
  quiet.present = true;  // the section with nothing in it: console lines only
  EventsFixture f{quiet};
  f.handle(channelEvent(K::follow, "Alice"));
  f.handle(subscription("Bob", 2));
  // With no points set there is no "received" line either, so a reward of nothing is not reported.
  EXPECT_EQ(f.fx.console.lines(),
            (std::vector<std::string>{"Alice followed", "Bob subscribed (2 months)"}));
  EXPECT_TRUE(f.fx.chat.posts().empty());
  EXPECT_TRUE(f.fx.speech.spoken.empty());
  EXPECT_TRUE(f.fx.state.points.empty());

  // Thanks and points are independent: switching the economy off stops the credit but not the
  // post.
  EventsFixture pointsOff;
  pointsOff.fx.state.settings.enablePoints = false;
  pointsOff.handle(channelEvent(K::follow, "Alice"));
  EXPECT_TRUE(pointsOff.fx.state.points.empty());
  EXPECT_EQ(pointsOff.fx.chat.posts().size(), 1u);  // still thanked
}

// The order matters: points are saved before the thanks is posted, and speech comes after it. A
// failed post therefore costs the thanks and the spoken line but not the reward.
TEST(ChannelEvents, AFailedThanksKeepsThePointsSaved) {
  EventsFixture f;
  f.fx.chat.failNext = 1;
  EXPECT_THROW(f.handle(channelEvent(K::follow, "Alice")), PostFailure);
  EXPECT_EQ(f.fx.dir.read("points.txt"), R"({"alice": 25})");
  EXPECT_TRUE(f.fx.speech.spoken.empty());
  // The follow counted: following again earns nothing and is not thanked again.
  f.handle(channelEvent(K::follow, "Alice"));
  // The fixture moved a minute on and closed another batch, so a thanks kept for a retry would
  // have had its chance to appear here.
  EXPECT_EQ(f.fx.chat.posts().size(), 0u);
}

// The balance is 100 below the maximum and the reward is 500, so the credit is refused whole and
// not cut to fit. The failure reaches the caller before any thanks is posted.
TEST(ChannelEvents, ABalanceThatWouldOverflowKeepsItsValueAndIsNotThanked) {
  EventsFixture f;
  f.fx.state.points.set("bob", std::numeric_limits<std::int64_t>::max() - 100);
  EXPECT_THROW(f.handle(subscription("Bob", 1)), OverflowFailure);
  EXPECT_EQ(f.balance("bob"), std::numeric_limits<std::int64_t>::max() - 100);
  EXPECT_TRUE(f.fx.chat.posts().empty());
}

}  // namespace
}  // namespace sk
