/*
 * Drives the gamble, all-in and lottery chat commands through their handlers and checks what each
 * leaves behind: chat posts, the points ledger, the lottery state and the saved points file.
 * Coins, picks and post failures are scripted on the shared fixture before the command runs, so
 * every outcome is fixed in advance. The tests that expect an exception pin down how far a handler
 * gets before it throws, which makes the order of its steps (change, post, save) part of the
 * tested behaviour.
 */
#include "points/games.h"
#include "core/points_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;
using Posts = std::vector<std::string>;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Coin values as the handlers read them: 0 wins the stake and 1 loses it. They are queued in
// fx.random.coins, so they must stay in step with how the handlers test the flip.
constexpr int kWin = 0;
constexpr int kLose = 1;

// Turns both settings on, because the games stay silent while gambling is off. The test framework
// builds a new fixture for each test, so ledger, chat and scripts start afresh; loops inside one
// test have to reset them by hand.
class GamesFixture : public ::testing::Test {
 protected:
  GamesFixture() {
    fx.state.settings.enablePoints = true;
    fx.state.settings.enableGambling = true;
  }
  // Writes balances straight into the state without saving. A later expectSaved(false) therefore
  // still holds unless a handler wrote the file.
  void seed(const Entries& entries) {
    for (const auto& [key, balance] : entries) fx.state.points.set(key, balance);
  }
  // Copies the ledger in its own iteration order, so comparisons check order as well as balances.
  // A new key comes after the existing ones.
  Entries ledger() const { return {fx.state.points.begin(), fx.state.points.end()}; }
  // For true, the file must equal the ledger as it is now, which also proves that the save came
  // after the last change. For false, nothing may have been written.
  void expectSaved(bool saved) {
    EXPECT_EQ(fx.dir.read("points.txt"), saved ? pointsJson(fx.state) : "");
  }
  // Who may do what depends on the sender: the tests use "Op" for operator commands and other
  // names for ordinary viewers.
  void lottery(const std::string& text, const std::string& sender) {
    handleLottery(fx.state, ChatLine::make(text, sender), fx.services);
  }
  std::vector<std::string> entrants() const { return fx.state.lottery.entered.items(); }
  test::Fixture fx;
};

// One row for either stake command. A missing balance means that the ledger has no entry at all,
// which differs from an entry of 0.
struct StakeCase {
  const char* name;
  std::optional<std::int64_t> balance;  // Alice's
  std::string text;
  // The scripted flip; empty when the command must be refused before any coin is flipped.
  std::optional<int> coin;
  std::string post;
  // Expected ledger entry afterwards; empty means that a refusal must not create one.
  std::optional<std::int64_t> after;
};

class GambleTest : public GamesFixture, public ::testing::WithParamInterface<StakeCase> {};

// Each row checks reply, balance, coin use and saving together, so a refusal that still touched
// the ledger or the file would fail.
TEST_P(GambleTest, Answers) {
  const StakeCase& c = GetParam();
  if (c.balance) seed({{"alice", *c.balance}});
  if (c.coin) fx.random.coins.push_back(*c.coin);
  handleGamble(fx.state, ChatLine::make(c.text, "Alice"), fx.services);
  EXPECT_EQ(fx.chat.posts(), Posts{c.post});
  // find gives a null pointer for an unknown key. Turning that into an empty optional lets "still
  // no entry" be compared with the row directly.
  const std::int64_t* balance = fx.state.points.find("alice");
  EXPECT_EQ(balance ? std::optional<std::int64_t>(*balance) : std::nullopt, c.after);
  EXPECT_TRUE(fx.random.coins.empty()) << "the coin must be flipped exactly when scripted";
  // In this table a flip and a save go together: a row with a coin changes the balance and must be
  // saved, a row without one must leave no file.
  expectSaved(c.coin.has_value());
}

const char* kInvalid = "@Alice Invalid format! !gamble [AMOUNT]";
const char* kPositive = "@Alice You must gamble a positive amount!";

// The limits sit next to each other: staking 100 of 100 is allowed, 101 is not. The sign is judged
// before the balance, so -5 without an entry gets the "positive amount" reply while 5 without an
// entry gets the format reply. 9223372036854775808 is one above the largest 64-bit value, so it
// counts as badly formed and not as too much. The upper-case row shows that the command word
// ignores case.
INSTANTIATE_TEST_SUITE_P(
    Games, GambleTest,
    ::testing::Values(
        StakeCase{"Win", 100, "!gamble 10", kWin, "@Alice You won! You have 110 Points!", 110},
        StakeCase{"Loss", 100, "!gamble 10", kLose, "@Alice You lost! You have 90 Points!", 90},
        StakeCase{"WholeBalanceLost", 100, "!GAMBLE 100", kLose,
                  "@Alice You lost! You have 0 Points!", 0},
        StakeCase{"TooMuch", 100, "!gamble 101", std::nullopt,
                  "@Alice You don't have enough Points to gamble that much!", 100},
        StakeCase{"Zero", 100, "!gamble 0", std::nullopt, kPositive, 100},
        StakeCase{"NegativeWithoutBalance", std::nullopt, "!gamble -5", std::nullopt, kPositive,
                  std::nullopt},
        StakeCase{"Word", 100, "!gamble ten", std::nullopt, kInvalid, 100},
        StakeCase{"NoStake", 100, "!gamble", std::nullopt, kInvalid, 100},
        StakeCase{"BeyondSixtyFourBits", 100, "!gamble 9223372036854775808", std::nullopt, kInvalid,
                  100},
        StakeCase{"NoBalance", std::nullopt, "!gamble 5", std::nullopt, kInvalid, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A win of 2 on kMax - 1 would give kMax + 1. The exception has to come before the ledger is
// changed, so there is nothing to undo, post or save.
TEST_F(GamesFixture, GambleWinThatWouldOverflowChangesNothing) {
  seed({{"alice", kMax - 1}});
  fx.random.coins = {kWin};
  EXPECT_THROW(handleGamble(fx.state, ChatLine::make("!gamble 2", "Alice"), fx.services),
               OverflowFailure);
  EXPECT_EQ(ledger(), (Entries{{"alice", kMax - 1}}));
  EXPECT_TRUE(fx.chat.posts().empty());
  expectSaved(false);
}

// The win is applied before the post and saved after it. When the post fails, 50 + 50 = 100 stays
// in memory but does not reach the file.
TEST_F(GamesFixture, GambleWithFailedPostKeepsTheResultUnsaved) {
  seed({{"alice", 50}});
  fx.random.coins = {kWin};
  // Makes the next post fail, which here is the reply to the gamble.
  fx.chat.failNext = 1;
  EXPECT_THROW(handleGamble(fx.state, ChatLine::make("!gamble 50", "Alice"), fx.services),
               PostFailure);
  EXPECT_EQ(ledger(), (Entries{{"alice", 100}}));
  expectSaved(false);
}

// The bare "!gamble" matters here: even the format reply is withheld, so the setting outranks the
// checks on the text.
TEST_F(GamesFixture, GamesAreSilentWhileGamblingIsOff) {
  seed({{"alice", 50}});
  fx.state.settings.enableGambling = false;
  handleGamble(fx.state, ChatLine::make("!gamble 10", "Alice"), fx.services);
  handleGamble(fx.state, ChatLine::make("!gamble", "Alice"), fx.services);
  handleAllIn(fx.state, ChatLine::make("!allin", "Alice"), fx.services);
  EXPECT_TRUE(fx.chat.posts().empty());
  EXPECT_EQ(ledger(), (Entries{{"alice", 50}}));
  expectSaved(false);
}

// A suite of its own, so that the all-in rows run against handleAllIn while sharing the row
// layout.
class AllInTest : public GamesFixture, public ::testing::WithParamInterface<StakeCase> {};

// The stake is the whole balance, so a win doubles it and a loss leaves 0. The expectations
// otherwise follow the gamble suite.
TEST_P(AllInTest, Answers) {
  const StakeCase& c = GetParam();
  if (c.balance) seed({{"alice", *c.balance}});
  if (c.coin) fx.random.coins.push_back(*c.coin);
  handleAllIn(fx.state, ChatLine::make(c.text, "Alice"), fx.services);
  EXPECT_EQ(fx.chat.posts(), Posts{c.post});
  const std::int64_t* balance = fx.state.points.find("alice");
  EXPECT_EQ(balance ? std::optional<std::int64_t>(*balance) : std::nullopt, c.after);
  EXPECT_TRUE(fx.random.coins.empty());
  expectSaved(c.coin.has_value());
}

// Words after the command are ignored, as "!allin now" shows. Zero, negative and missing balances
// share one reply, but each is left as it was: -3 is not raised to 0 and no entry is created.
INSTANTIATE_TEST_SUITE_P(
    Games, AllInTest,
    ::testing::Values(
        StakeCase{"Win", 40, "!allin", kWin, "@Alice You won 40 Points! You have 80 Points!", 80},
        StakeCase{"Loss", 40, "!allin now", kLose, "@Alice You lost 40 Points! You have 0 Points!",
                  0},
        StakeCase{"ZeroBalance", 0, "!allin", std::nullopt, "@Alice You have no Points!", 0},
        StakeCase{"NegativeBalance", -3, "!allin", std::nullopt, "@Alice You have no Points!", -3},
        StakeCase{"NoBalance", std::nullopt, "!allin", std::nullopt, "@Alice You have no Points!",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// kMax is odd, so kMax / 2 rounds down and kMax / 2 + 1 is the smallest balance whose double no
// longer fits: doubled, it is kMax + 1.
TEST_F(GamesFixture, AllInWinThatWouldOverflowChangesNothing) {
  seed({{"alice", kMax / 2 + 1}});
  fx.random.coins = {kWin};
  EXPECT_THROW(handleAllIn(fx.state, ChatLine::make("!allin", "Alice"), fx.services),
               OverflowFailure);
  EXPECT_EQ(ledger(), (Entries{{"alice", kMax / 2 + 1}}));
  expectSaved(false);
}

// Six lines give one post. The bare command explains itself to anyone, while a wrong word count,
// an unknown word, or start and cancel from a viewer are dropped without a reply.
TEST_F(GamesFixture, LotteryUsageAndIgnoredForms) {
  lottery("!lottery", "Alice");
  lottery("!lottery start 50 now", "Op");  // four words
  lottery("!lottery start", "Op");
  lottery("!lottery start 50", "Alice");  // not an operator
  lottery("!lottery cancel", "Alice");
  lottery("!lottery spin", "Op");
  EXPECT_EQ(fx.chat.posts(),
            Posts{"@Alice Lottery usage: (!lottery) start | cancel | draw | join "});
  EXPECT_FALSE(fx.state.lottery.running);
}

// Entrants are matched by lower-case key, so "ALICE" is refused as a repeat although the reply
// keeps the spelling of the sender. The count of 2 after Bob confirms that the repeat added
// nothing.
TEST_F(GamesFixture, LotteryJoinNeedsARunningLotteryAndTakesEachViewerOnce) {
  lottery("!lottery join", "Alice");
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery join", "ALICE");
  lottery("!lottery join", "Bob");
  EXPECT_EQ(fx.chat.posts(),
            (Posts{"@Alice There is currently no lottery running!!!!!!!!",
                   "Lottery now started for 50! - Use (!lottery join) to enter the lottery!",
                   "@Alice Welcome to the pool! There are currently 1 people in the pool.",
                   "@ALICE You have already entered the lottery!!!!!!!!",
                   "@Bob Welcome to the pool! There are currently 2 people in the pool."}));
  EXPECT_EQ(entrants(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_TRUE(fx.state.points.empty()) << "joining costs nothing and needs no balance";
}

// The prize is kept as the text that was typed, which is why "0070" comes back with its zeros; it
// becomes a number at the draw. A second start is accepted and does not empty the pool.
TEST_F(GamesFixture, LotteryStartAgainReplacesThePrizeAndKeepsTheEntrants) {
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery start 0070", "Op");
  EXPECT_EQ(fx.chat.posts().back(),
            "Lottery now started for 0070! - Use (!lottery join) to enter the lottery!");
  EXPECT_EQ(entrants(), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(fx.state.lottery.prize, "0070");
}

// The first post comes from a cancel with nothing running and the last from a real one; both read
// the same.
TEST_F(GamesFixture, LotteryCancelWorksRunningOrNot) {
  lottery("!lottery cancel", "Op");
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery cancel", "Op");
  EXPECT_EQ(fx.chat.posts().front(), "The Lottery has been cancelled!");
  EXPECT_EQ(fx.chat.posts().back(), "The Lottery has been cancelled!");
  EXPECT_FALSE(fx.state.lottery.running);
  EXPECT_TRUE(entrants().empty());
}

// A viewer who tries to draw is told so, unlike one who tries to start or cancel, which is
// ignored.
TEST_F(GamesFixture, LotteryDrawRefusals) {
  lottery("!lottery draw", "Op");
  lottery("!lottery start 50", "Op");
  lottery("!lottery draw", "Alice");
  EXPECT_EQ(fx.chat.posts(), (Posts{"@Op There is currently no lottery running!!!!!!!!",
                                    "Lottery now started for 50! - Use (!lottery join) to enter "
                                    "the lottery!",
                                    "@Alice You do not have permission!"}));
  EXPECT_TRUE(fx.state.lottery.running);
}

// The prize is added to whatever the winner has: 10 + 50 = 60, a missing entry counts as 0 and
// becomes 50, and a prize of -20 turns 10 into -10.
TEST_F(GamesFixture, LotteryDrawPaysOneOfTheEntrants) {
  struct Case {
    const char* prize;
    Entries before;
    Entries after;
    const char* post;
  } cases[] = {
      {"50",
       {{"bob", 10}},
       {{"bob", 60}},
       "Congrates to @bob for winning the lottery! @bob now has 60 Points!"},
      {"50",
       {{"quenwick", 100}},
       {{"quenwick", 100}, {"bob", 50}},
       "Congrates to @bob for winning the lottery! @bob now has 50 Points!"},
      {"-20",
       {{"bob", 10}},
       {{"bob", -10}},
       "Congrates to @bob for winning the lottery! @bob now has -10 Points!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prize);
    // The rounds share one fixture. The entrants need no reset, since the draw of the round before
    // has emptied them.
    fx.state.points.clear();
    fx.chat.clear();
    seed(c.before);
    lottery(std::string("!lottery start ") + c.prize, "Op");
    lottery("!lottery join", "Alice");
    lottery("!lottery join", "Bob");
    lottery("!lottery join", "Cy");
    // Index into the join order: alice is 0, bob 1, cy 2. The range of 3 checked below shows that
    // every entrant can be picked.
    fx.random.picks = {1};
    fx.random.pickRanges.clear();
    lottery("!lottery draw", "Op");
    EXPECT_EQ(fx.random.pickRanges, std::vector<std::size_t>{3});
    EXPECT_EQ(fx.chat.posts().back(), c.post);
    EXPECT_EQ(ledger(), c.after);
    EXPECT_FALSE(fx.state.lottery.running);
    EXPECT_TRUE(entrants().empty());
    // The file of the round before is still there, but each round ends with a different ledger, so
    // a stale file would not match.
    expectSaved(true);
  }
}

// Two entrants are the minimum. Below that no pick is requested, nothing is paid and the points
// are not saved.
TEST_F(GamesFixture, LotteryDrawWithOneEntrantCancelsWithoutPaying) {
  seed({{"alice", 10}});
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery draw", "Op");
  EXPECT_EQ(fx.chat.posts().back(),
            "The lottery has been cancelled because there were not enough participants. :(");
  EXPECT_EQ(ledger(), (Entries{{"alice", 10}}));
  EXPECT_FALSE(fx.state.lottery.running);
  EXPECT_TRUE(entrants().empty());
  EXPECT_TRUE(fx.random.pickRanges.empty());
  expectSaved(false);
}

// Any text is accepted at the start, so a bad prize shows up at the draw. It has to fail before
// the pool is emptied or anyone is paid; the second prize is a number too large for 64 bits.
TEST_F(GamesFixture, LotteryDrawWithAPrizeThatIsNoNumberChangesNothing) {
  for (const char* prize : {"fifty", "99999999999999999999"}) {
    SCOPED_TRACE(prize);
    lottery(std::string("!lottery start ") + prize, "Op");
    lottery("!lottery join", "Alice");
    lottery("!lottery join", "Bob");
    EXPECT_THROW(lottery("!lottery draw", "Op"), CommandFailure);
    EXPECT_TRUE(fx.state.lottery.running);
    EXPECT_EQ(entrants(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(fx.state.points.empty());
    expectSaved(false);
    // A new start keeps the entrants, so without this the next round would begin with a full pool.
    lottery("!lottery cancel", "Op");
  }
}

// Both balances are at the limit, so even a prize of 1 overflows whoever is picked. The credit is
// checked before the pool is emptied.
TEST_F(GamesFixture, LotteryDrawThatWouldOverflowChangesNothing) {
  seed({{"alice", kMax}, {"bob", kMax}});
  lottery("!lottery start 1", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery join", "Bob");
  fx.random.picks = {0};
  EXPECT_THROW(lottery("!lottery draw", "Op"), OverflowFailure);
  EXPECT_TRUE(fx.state.lottery.running);
  EXPECT_EQ(entrants().size(), 2u);
  EXPECT_EQ(ledger(), (Entries{{"alice", kMax}, {"bob", kMax}}));
}

// Shows the order inside a draw: credit the winner, empty the pool, post, and after that stop the
// lottery and save. A failed post therefore leaves 50 credited in memory, no entrants and the
// lottery still running.
TEST_F(GamesFixture, LotteryDrawWithFailedPostKeepsTheCreditUnsavedAndTheLotteryRunning) {
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery join", "Bob");
  fx.random.picks = {0};
  fx.chat.failNext = 1;
  EXPECT_THROW(lottery("!lottery draw", "Op"), PostFailure);
  EXPECT_EQ(ledger(), (Entries{{"alice", 50}}));
  EXPECT_TRUE(entrants().empty());
  EXPECT_TRUE(fx.state.lottery.running);
  expectSaved(false);
}

// The cancelling path has the same order: the pool is emptied before the post and the running flag
// is cleared after it.
TEST_F(GamesFixture, TooFewDrawWithFailedPostLeavesItRunningWithNoEntrants) {
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  fx.chat.failNext = 1;
  EXPECT_THROW(lottery("!lottery draw", "Op"), PostFailure);
  EXPECT_TRUE(entrants().empty());
  EXPECT_TRUE(fx.state.lottery.running);
}

// Start, join and cancel work with both settings off; the draw alone is held back, and it keeps
// the pool intact.
TEST_F(GamesFixture, WithPointsOffTheLotteryRunsButItsDrawIsSilent) {
  fx.state.settings.enablePoints = false;
  fx.state.settings.enableGambling = false;
  lottery("!lottery start 50", "Op");
  lottery("!lottery join", "Alice");
  lottery("!lottery join", "Bob");
  // Drops the start and join replies so that the silence of the draw can be checked on its own.
  fx.chat.clear();
  lottery("!lottery draw", "Op");
  EXPECT_TRUE(fx.chat.posts().empty());
  EXPECT_TRUE(fx.state.lottery.running);
  EXPECT_EQ(entrants().size(), 2u);
  EXPECT_TRUE(fx.state.points.empty());
  lottery("!lottery cancel", "Op");
  EXPECT_EQ(fx.chat.posts(), Posts{"The Lottery has been cancelled!"});
}

}  // namespace
}  // namespace sk
