// The real dispatch table behind the real event loop: row order, exclusions and gates.
#include "app/dispatch_table.h"

#include <gtest/gtest.h>

#include "loop/event_loop.h"
#include "support/fakes.h"

namespace sk {
namespace {

// The base class and feed are constructed before loop, which receives them in its initializer, so
// feed must stay declared above it. The callback given to Backoff does nothing with its duration,
// so it adds no real waiting.
struct TableFixture : test::Fixture {
  test::ScriptedFeed feed;
  EventLoop loop{
      state, services, feed, buildLoopParts(), nullptr, Backoff([](std::chrono::milliseconds) {})};

  TableFixture() {
    state.settings.enablePoints = true;
    state.settings.enableGambling = true;
    state.settings.endpoints.pepesPageUrl = "https://example.test/pepes.html";
  }
  // Clears earlier posts so the result belongs to this line alone; the bot state carries over
  // between calls.
  std::vector<std::string> say(const std::string& sender, const std::string& text) {
    chat.clear();
    loop.handleEvent(test::textEvent(sender, text));
    return chat.posts();
  }
};

using Posts = std::vector<std::string>;

// The line names "!help" first, yet the pepes page is posted first, so row order decides and not
// the position in the text.
TEST(DispatchTable, RowsAnswerInTableOrder) {
  TableFixture fx;
  EXPECT_EQ(fx.say("viewer", "!help !pepes"),
            (Posts{"https://example.test/pepes.html", "Commands are: !pepes, !uptime, "}));
}

TEST(DispatchTable, GiveawayLineIsNotAGive) {
  TableFixture fx;
  fx.state.points.set("viewer", 10);
  EXPECT_EQ(fx.say("viewer", "!giveaway"),
            (Posts{"@viewer Giveaway usage: (!giveaway) start | cancel | draw | join (!buy)"}));
  // Shaped like a gift of 5 points to bob, and "!giveaway" begins with "!give", so the unchanged
  // balance of 10 shows that the give row stayed out.
  EXPECT_EQ(fx.say("viewer", "!giveaway bob 5"), Posts{});
  EXPECT_FALSE(fx.state.points.contains("bob"));
  EXPECT_EQ(*fx.state.points.find("viewer"), 10);
}

TEST(DispatchTable, BuyInsideParenthesesBuysNothing) {
  TableFixture fx;
  fx.state.points.set("viewer", 10);
  // With a running giveaway and 10 points against a price of 1, the purchase is affordable,
  // leaving the parentheses as the reason for no entry.
  fx.state.giveaway.running = true;
  fx.state.giveaway.ticketPrice = 1;
  EXPECT_EQ(fx.say("viewer", "Tickets are 1 each. (!buy)"), Posts{});
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
}

TEST(DispatchTable, PointsSwitchGatesOnlyItsRows) {
  TableFixture fx;
  fx.state.settings.enablePoints = false;
  fx.state.settings.enableGambling = false;
  fx.state.points.set("viewer", 10);
  EXPECT_EQ(fx.say("viewer", "!give bob 5"), Posts{});
  EXPECT_EQ(fx.say("viewer", "!top"), Posts{});
  // The points lottery is not behind the points switch.
  EXPECT_EQ(fx.say("viewer", "!lottery"),
            (Posts{"@viewer Lottery usage: (!lottery) start | cancel | draw | join "}));
}

TEST(DispatchTable, TokenRowsNeedTokenRewards) {
  TableFixture fx;
  EXPECT_EQ(fx.say("viewer", "!basedlottery"), Posts{});
  EXPECT_EQ(fx.say("viewer", "!link bob"), Posts{});
  // Changed after the loop was built, yet the same line now gets an answer, so the gate reads the
  // setting for each event.
  fx.state.settings.enableBased = true;
  EXPECT_EQ(fx.say("viewer", "!basedlottery"),
            (Posts{"@viewer Based Lottery usage: (!basedLottery) start | cancel | draw | join"}));
}

// A thrown failure ends the line before the help row, whereas a refusal returns normally and lets
// "!help" be answered too.
TEST(DispatchTable, CommandEditFailureSkipsLaterRowsButRefusalDoesNot) {
  TableFixture fx;
  EXPECT_EQ(fx.say("op", "!cmd !help"), Posts{});
  EXPECT_EQ(fx.say("viewer", "!cmd !help"),
            (Posts{"@viewer You are not an OP!", "Commands are: !pepes, !uptime, "}));
}

// Needs the edit row to run before the stored-command row, whose match must be evaluated after the
// edit.
TEST(DispatchTable, NewCommandAnswersTheLineThatAddedIt) {
  TableFixture fx;
  EXPECT_EQ(fx.say("op", "!cmd add !hi Welcome"), (Posts{"@op Added command!hi", "@op Welcome"}));
}

}  // namespace
}  // namespace sk
