/*
 * Runs the giveaway commands and ticket purchases against a fixture with recorded chat, scripted
 * picks and a real folder for the saved files. A ticket is paid from the points ledger and stored
 * as one more copy of the buyer's key, so the entry list holds tickets and not viewers. A purchase
 * writes both the points and the giveaway file, and a draw with a winner writes the giveaway file;
 * starting, cancelling and a draw with too few tickets write nothing. Reloading from disk shows
 * what this means after a restart.
 */
#include "points/giveaway.h"
#include "points/giveaway_file.h"
#include "core/points_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;
using Posts = std::vector<std::string>;
using Tickets = std::vector<std::string>;

// The giveaway file after a draw with a winner: the price goes back to 0 along with the running
// flag and the tickets.
const char* kNotRunning = R"({"giveaway": 0, "ticketPrice": 0, "giveawayEntered": []})";

// Gambling is left alone here because the giveaway tests do not set it; points are on unless a
// test turns them off.
class GiveawayTest : public ::testing::Test {
 protected:
  GiveawayTest() { fx.state.settings.enablePoints = true; }
  // Changes memory and not the file, so a test that restarts before any purchase has to save the
  // ledger itself.
  void seed(const Entries& entries) {
    for (const auto& [key, balance] : entries) fx.state.points.set(key, balance);
  }
  Entries ledger() const { return {fx.state.points.begin(), fx.state.points.end()}; }
  void say(const std::string& sender, const std::string& text) {
    fx.say(handleGiveaway, sender, text);
  }
  // Buying has its own handler, separate from the one for the giveaway commands, so it does not go
  // through say.
  void buy(const std::string& sender) {
    handleBuy(fx.state, ChatLine::make("!buy", sender), fx.services);
  }
  std::string giveawayFile() const { return fx.dir.read("giveaway.txt"); }
  std::string pointsFile() const { return fx.dir.read("points.txt"); }
  // A fresh start of the bot in the same folder: the giveaway and the ledger as last saved.
  void restart() {
    // Loading into a new state keeps unsaved values from surviving. The settings are carried over
    // because neither of the two files loaded here supplies them.
    auto fresh = std::make_unique<BotState>();
    fresh->settings = fx.state.settings;
    fx.files.load(kPointsFile, *fresh);
    fx.files.load(kGiveawayFile, *fresh);
    // Copies back just what the two files hold; chat record, scripted picks and folder stay those
    // of the running test.
    fx.state.points = fresh->points;
    fx.state.giveaway.running = fresh->giveaway.running;
    fx.state.giveaway.ticketPrice = fresh->giveaway.ticketPrice;
    fx.state.giveaway.entered = fresh->giveaway.entered;
  }
  test::Fixture fx;
};

// The bare command alone gets a reply. Wrong word counts, unknown words, and start or cancel from
// a viewer are ignored.
TEST_F(GiveawayTest, UsageAndIgnoredForms) {
  say("Alice", "!giveaway");
  say("Alice", "!giveaway start 10");   // not an operator
  say("Op", "!giveaway start 10 now");  // four words
  say("Op", "!giveaway start");
  say("Alice", "!giveaway cancel");
  say("Op", "!giveaway spin");
  EXPECT_EQ(fx.chat.posts(),
            Posts{"@Alice Giveaway usage: (!giveaway) start | cancel | draw | join (!buy)"});
  EXPECT_FALSE(fx.state.giveaway.running);
}

// Unlike the lottery prize, the price is parsed at once and as decimal: "010" is announced as 10.
// A second start is refused and the price stays 10. No file exists until a ticket is sold.
TEST_F(GiveawayTest, StartTakesAWholeNumberPriceAndDoesNotSave) {
  say("Op", "!giveaway start 010");
  say("Op", "!giveaway start 20");
  EXPECT_EQ(fx.chat.posts(), (Posts{"Giveaway now started! Tickets are 10 each. (!buy)",
                                    "There is already a giveaway!"}));
  EXPECT_TRUE(fx.state.giveaway.running);
  EXPECT_EQ(fx.state.giveaway.ticketPrice, 10);
  EXPECT_EQ(giveawayFile(), "");
}

// The whole word must be a number, so "1.5" is not taken as 1, and the last one does not fit in 64
// bits. The failure comes before anything is set or posted.
TEST_F(GiveawayTest, StartWithAPriceThatIsNoNumberFails) {
  for (const char* price : {"ten", "1.5", "99999999999999999999"}) {
    EXPECT_THROW(say("Op", std::string("!giveaway start ") + price), CommandFailure) << price;
  }
  EXPECT_FALSE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.chat.posts().empty());
}

// A ticket needs a ledger entry of at least the price: 10 of 10 buys one, 9 does not. The entry is
// required even when the ticket is free, so price 0 with an entry of 0 succeeds and without an
// entry fails. A negative price is subtracted like any other: 1 - (-5) = 6.
TEST_F(GiveawayTest, BuyingATicket) {
  struct Case {
    const char* name;
    std::int64_t price;
    Entries before;
    std::string buyer;
    std::string post;
    Entries after;
    bool bought;
  } cases[] = {
      {"Enough",
       10,
       {{"alice", 25}},
       "Alice",
       "@Alice Thank you for buying a ticket! There are currently 1 tickets.",
       {{"alice", 15}},
       true},
      {"Exactly",
       10,
       {{"alice", 10}},
       "Alice",
       "@Alice Thank you for buying a ticket! There are currently 1 tickets.",
       {{"alice", 0}},
       true},
      {"TooLittle",
       10,
       {{"alice", 9}},
       "Alice",
       "@Alice You don't have enough to buy a ticket!",
       {{"alice", 9}},
       false},
      {"NoBalance",
       10,
       {{"bob", 50}},
       "Alice",
       "@Alice You don't have enough to buy a ticket!",
       {{"bob", 50}},
       false},
      {"FreeTicket",
       0,
       {{"alice", 0}},
       "Alice",
       "@Alice Thank you for buying a ticket! There are currently 1 tickets.",
       {{"alice", 0}},
       true},
      {"FreeButNoBalance",
       0,
       {},
       "Alice",
       "@Alice You don't have enough to buy a ticket!",
       {},
       false},
      {"NegativePricePaysTheBuyer",
       -5,
       {{"alice", 1}},
       "Alice",
       "@Alice Thank you for buying a ticket! There are currently 1 tickets.",
       {{"alice", 6}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx.state.points.clear();
    fx.state.giveaway.entered.clear();
    fx.chat.clear();
    // Rows that end in a refusal expect no file, so those written by earlier rows have to go
    // first.
    std::filesystem::remove(fx.dir.file("giveaway.txt"));
    std::filesystem::remove(fx.dir.file("points.txt"));
    seed(c.before);
    // Set directly instead of through a start command, so the reply to the purchase is the one
    // post in the record.
    fx.state.giveaway.running = true;
    fx.state.giveaway.ticketPrice = c.price;
    buy(c.buyer);
    EXPECT_EQ(fx.chat.posts(), Posts{c.post});
    EXPECT_EQ(ledger(), c.after);
    EXPECT_EQ(fx.state.giveaway.entered, c.bought ? Tickets{"alice"} : Tickets{});
    // Compared with the state after the purchase, so saving before the ticket was added or the
    // price taken would fail.
    EXPECT_EQ(giveawayFile(), c.bought ? giveawayJson(fx.state) : "");
    EXPECT_EQ(pointsFile(), c.bought ? pointsJson(fx.state) : "");
  }
}

// "!giveaway join" and "!buy" lead to the same purchase and give the same refusal.
TEST_F(GiveawayTest, BuyingWithoutARunningGiveaway) {
  seed({{"alice", 25}});
  buy("Alice");
  say("Alice", "!giveaway join");
  EXPECT_EQ(fx.chat.posts(), (Posts{"@Alice There is currently no giveaway running!!!!!!!!",
                                    "@Alice There is currently no giveaway running!!!!!!!!"}));
  EXPECT_EQ(ledger(), (Entries{{"alice", 25}}));
}

// Subtracting -1 from the largest value overflows. The charge comes before the ticket is recorded,
// so the exception leaves no ticket and no file.
TEST_F(GiveawayTest, NegativePriceThatWouldOverflowSellsNothing) {
  seed({{"alice", std::numeric_limits<std::int64_t>::max()}});
  say("Op", "!giveaway start -1");
  EXPECT_THROW(buy("Alice"), OverflowFailure);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(*fx.state.points.find("alice"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(giveawayFile(), "");
}

// Both handlers see the same line and each sells a ticket: 25 - 10 - 10 = 5. It also shows that
// "!buy" counts when it is not the first word, and that extra words after "join" do no harm.
TEST_F(GiveawayTest, JoinAndBuyOnOneLineBuyTwoTickets) {
  seed({{"alice", 25}});
  say("Op", "!giveaway start 10");
  fx.chat.clear();
  ChatLine line = ChatLine::make("!giveaway join !buy", "Alice");
  handleGiveaway(fx.state, line, fx.services);
  handleBuy(fx.state, line, fx.services);
  EXPECT_EQ(fx.chat.posts(),
            (Posts{"@Alice Thank you for buying a ticket! There are currently 1 tickets.",
                   "@Alice Thank you for buying a ticket! There are currently 2 tickets."}));
  EXPECT_EQ(fx.state.giveaway.entered, (Tickets{"alice", "alice"}));
  EXPECT_EQ(ledger(), (Entries{{"alice", 5}}));
  EXPECT_EQ(giveawayFile(),
            R"({"giveaway": 1, "ticketPrice": 10, "giveawayEntered": ["alice", "alice"]})");
}

// Both files are written before the reply, the opposite order to a gamble. A failed post thus
// leaves the ticket and the charge, 25 - 10 = 15, on disk together.
TEST_F(GiveawayTest, TicketWithFailedReplyStaysBoughtAndSaved) {
  seed({{"alice", 25}});
  say("Op", "!giveaway start 10");
  fx.chat.failNext = 1;
  EXPECT_THROW(buy("Alice"), PostFailure);
  EXPECT_EQ(fx.state.giveaway.entered, Tickets{"alice"});
  EXPECT_EQ(pointsFile(), R"({"alice": 15})");
  EXPECT_EQ(giveawayFile(), giveawayJson(fx.state));
}

// A draw is refused aloud in both cases, while start and cancel from a viewer are passed over in
// silence.
TEST_F(GiveawayTest, DrawRefusals) {
  say("Op", "!giveaway draw");
  say("Op", "!giveaway start 1");
  say("Alice", "!giveaway draw");
  EXPECT_EQ(fx.chat.posts(), (Posts{"@Op There is currently no giveaway running!!!!!!!!",
                                    "Giveaway now started! Tickets are 1 each. (!buy)",
                                    "@Alice You do not have permission!"}));
  EXPECT_TRUE(fx.state.giveaway.running);
}

// The tickets are bob, carol, bob, so the pick ranges over 3 and index 2 is Bob's second ticket;
// he holds two chances in three. The draw itself moves no points: 8 and 9 are what is left after
// paying 1 per ticket.
TEST_F(GiveawayTest, DrawPicksOneTicketSoChancesFollowTicketCounts) {
  seed({{"bob", 10}, {"carol", 10}});
  say("Op", "!giveaway start 1");
  buy("Bob");
  buy("Carol");
  buy("Bob");
  fx.chat.clear();
  fx.random.picks = {2};
  say("Op", "!giveaway draw");
  EXPECT_EQ(fx.random.pickRanges, std::vector<std::size_t>{3});
  EXPECT_EQ(fx.chat.posts(), Posts{"Congrates to @bob for winning the giveaway!"});
  EXPECT_EQ(fx.console.lines(), (std::vector<std::string>{"", "bob won the giveaway!", ""}));
  EXPECT_FALSE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(giveawayFile(), kNotRunning);
  EXPECT_EQ(ledger(), (Entries{{"bob", 8}, {"carol", 9}}));
}

// The minimum of two counts tickets, not different viewers.
TEST_F(GiveawayTest, OneViewerWithTwoTicketsIsEnoughForADraw) {
  seed({{"bob", 10}});
  say("Op", "!giveaway start 1");
  buy("Bob");
  buy("Bob");
  fx.random.picks = {0};
  say("Op", "!giveaway draw");
  EXPECT_EQ(fx.chat.posts().back(), "Congrates to @bob for winning the giveaway!");
}

// The single ticket is not refunded, so 10 - 4 = 6 stays.
TEST_F(GiveawayTest, DrawWithOneTicketCancelsKeepsThePriceAndDoesNotSave) {
  seed({{"bob", 10}});
  say("Op", "!giveaway start 4");
  buy("Bob");
  // Taken after the purchase, the last write. An equal file at the end shows that the cancelling
  // draw did not write, so the disk still has the giveaway running.
  const std::string saved = giveawayFile();
  say("Op", "!giveaway draw");
  EXPECT_EQ(fx.chat.posts().back(),
            "The giveaway has been cancelled because there were not enough participants. :(");
  EXPECT_FALSE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(ledger(), (Entries{{"bob", 6}}));
  EXPECT_EQ(giveawayFile(), saved);
  EXPECT_TRUE(fx.random.pickRanges.empty());
}

// The tickets are emptied before the announcement; clearing the running flag, saving and the
// console lines come after it. The file therefore still holds both tickets although memory has
// none.
TEST_F(GiveawayTest, FailedDrawAnnouncementLeavesItRunningWithoutTicketsAndUnsaved) {
  seed({{"bob", 10}, {"carol", 10}});
  say("Op", "!giveaway start 1");
  buy("Bob");
  buy("Carol");
  const std::string saved = giveawayFile();
  fx.random.picks = {0};
  fx.chat.failNext = 1;
  EXPECT_THROW(say("Op", "!giveaway draw"), PostFailure);
  EXPECT_TRUE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(giveawayFile(), saved);
  EXPECT_TRUE(fx.console.lines().empty());
}

// Cancelling with nothing running is answered too, but with a different text than a real cancel.
TEST_F(GiveawayTest, Cancel) {
  seed({{"bob", 10}});
  say("Op", "!giveaway cancel");
  say("Op", "!giveaway start 4");
  buy("Bob");
  const std::string saved = giveawayFile();
  say("Op", "!giveaway cancel");
  EXPECT_EQ(fx.chat.posts().front(), "There is no giveaway to cancel!");
  EXPECT_EQ(fx.chat.posts().back(), "The giveaway has been cancelled!");
  EXPECT_FALSE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(ledger(), (Entries{{"bob", 6}})) << "tickets are not refunded";
  EXPECT_EQ(giveawayFile(), saved);
}

// Follows one giveaway through four restarts; each stage relies on the files left by the one
// before.
TEST_F(GiveawayTest, RestartFindsTheGiveawayAsLastSaved) {
  seed({{"bob", 20}, {"carol", 20}});
  // Starting a giveaway saves nothing, so without this the first restart would load a ledger
  // without these balances.
  fx.files.save(kPointsFile, fx.state);

  say("Op", "!giveaway start 5");
  restart();  // before the first ticket: the new giveaway is gone
  EXPECT_FALSE(fx.state.giveaway.running);

  say("Op", "!giveaway start 5");
  buy("Bob");
  restart();  // after a ticket: price and tickets are back, and buying goes on
  EXPECT_TRUE(fx.state.giveaway.running);
  EXPECT_EQ(fx.state.giveaway.ticketPrice, 5);
  EXPECT_EQ(fx.state.giveaway.entered, Tickets{"bob"});
  buy("Carol");
  EXPECT_EQ(fx.state.giveaway.entered, (Tickets{"bob", "carol"}));
  // Bob's payment was saved with his ticket and survived the restart, so both stand at 20 - 5 =
  // 15.
  EXPECT_EQ(ledger(), (Entries{{"bob", 15}, {"carol", 15}}));

  say("Op", "!giveaway cancel");
  restart();  // a cancel is not saved: the giveaway runs again with its tickets
  EXPECT_TRUE(fx.state.giveaway.running);
  EXPECT_EQ(fx.state.giveaway.entered, (Tickets{"bob", "carol"}));

  // Index 1 is Carol's ticket, restored by the restart after the cancel.
  fx.random.picks = {1};
  say("Op", "!giveaway draw");
  restart();  // a draw with a winner is saved
  EXPECT_FALSE(fx.state.giveaway.running);
  EXPECT_TRUE(fx.state.giveaway.entered.empty());
  EXPECT_EQ(giveawayFile(), kNotRunning);
}

// The points setting affects neither loading the ledger nor charging it: 30 - 10 = 20 is taken and
// saved.
TEST_F(GiveawayTest, TicketsAreSoldFromTheLoadedLedgerWhilePointsAreOff) {
  fx.dir.write("points.txt", R"({"alice": 30})");
  fx.state.settings.enablePoints = false;
  // Runs after the setting is off, so the ledger from the file is loaded in that condition.
  restart();
  say("Op", "!giveaway start 10");
  buy("Alice");
  EXPECT_EQ(fx.state.giveaway.entered, Tickets{"alice"});
  EXPECT_EQ(pointsFile(), R"({"alice": 20})");
}

}  // namespace
}  // namespace sk
