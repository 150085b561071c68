/*
 * Runs chat lines through the handlers that move, create, look up and rank points, and checks the
 * posts, the ledger in memory and the points file. Give and gift share one table shape that seeds
 * the ledger, sends one line and compares all three. The single tests cover failed posts, thrown
 * failures, and the balance and top answers. Together they fix an order for both transfers: the
 * ledger changes first, the answer is posted next and the save comes last, so a failed post leaves
 * a changed ledger and no file.
 */
#include "points/transfers.h"
#include "core/points_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;
using Posts = std::vector<std::string>;
// The largest balance the ledger's type can hold. A receiver seeded with it overflows on a gain of
// just 1.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Each test and each table row gets its own fixture, so a points file can only come from that
// test's own commands.
class PointsFixture : public ::testing::Test {
 protected:
  // All tests here run with points switched on.
  PointsFixture() { fx.state.settings.enablePoints = true; }
  void seed(const Entries& entries) {
    for (const auto& [key, balance] : entries) fx.state.points.set(key, balance);
  }
  // Copies the entries in the ledger's own order, so comparisons check order as well as balances.
  // New keys come last: "@bob" is expected after "bob", though it would sort before it.
  Entries ledger() const { return {fx.state.points.begin(), fx.state.points.end()}; }
  // The ledger file exists exactly when a save ran, and then holds the ledger as it is now.
  void expectSaved(bool saved) {
    // The comparison uses the ledger at the time of the call, so a save made before the last
    // change would fail it too.
    EXPECT_EQ(fx.dir.read("points.txt"), saved ? pointsJson(fx.state) : "");
  }
  test::Fixture fx;
};

// One command and its full outcome. The before list is also the order of the ledger, and after
// must list seeded keys in that order with new ones at the end.
struct TransferCase {
  const char* name;
  Entries before;
  std::string sender;
  std::string text;
  Posts posts;
  Entries after;
  bool saved;
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within a suite, so name has to keep to that.
std::string caseName(const ::testing::TestParamInfo<TransferCase>& info) {
  return info.param.name;
}

class GiveTest : public PointsFixture, public ::testing::WithParamInterface<TransferCase> {};

// handleGive is called without expecting a throw, so bad input must end in a plain return. Gift
// differs: its bad input throws CommandFailure.
TEST_P(GiveTest, MovesPointsOrStaysSilent) {
  const TransferCase& c = GetParam();
  seed(c.before);
  handleGive(fx.state, ChatLine::make(c.text, c.sender), fx.services);
  EXPECT_EQ(fx.chat.posts(), c.posts);
  EXPECT_EQ(ledger(), c.after);
  expectSaved(c.saved);
}

// The amount is parsed as a number but answered as typed: "007" moves 7 points and is echoed as
// 007. Giving all 10 of 10 is allowed and leaves alice in the ledger with 0. A gift to oneself
// takes 4 and adds 4, ending at 10, and is still saved. A receiver without an entry gets one, even
// for 0 points, and a shorter post that doesn't name the giver. Of the refusals, only a balance
// that is too small is answered; the others stay silent.
INSTANTIATE_TEST_SUITE_P(
    Transfers, GiveTest,
    ::testing::Values(
        TransferCase{"ExactAmount",
                     {{"alice", 10}, {"bob", 5}},
                     "Alice",
                     "!give bob 10",
                     {"@Alice has given bob 10 Points! @bob now has 15 Points!"},
                     {{"alice", 0}, {"bob", 15}},
                     true},
        TransferCase{"ToSelf",
                     {{"alice", 10}},
                     "Alice",
                     "!give alice 4",
                     {"@Alice has given alice 4 Points! @alice now has 10 Points!"},
                     {{"alice", 10}},
                     true},
        TransferCase{"LeadingZerosKeptInAnswer",
                     {{"alice", 10}, {"bob", 0}},
                     "Alice",
                     "!give bob 007",
                     {"@Alice has given bob 007 Points! @bob now has 7 Points!"},
                     {{"alice", 3}, {"bob", 7}},
                     true},
        TransferCase{"CapitalsAndNoBreakSpace",
                     {{"alice", 10}, {"bob", 0}},
                     "Alice",
                     "!GIVE\u00a0Bob 2",
                     {"@Alice has given bob 2 Points! @bob now has 2 Points!"},
                     {{"alice", 8}, {"bob", 2}},
                     true},
        TransferCase{"NewReceiverGetsPlainPost",
                     {{"alice", 10}},
                     "Alice",
                     "!give carol 4",
                     {"@carol now has 4 Points!"},
                     {{"alice", 6}, {"carol", 4}},
                     true},
        TransferCase{"ZeroToNewReceiver",
                     {{"alice", 10}},
                     "Alice",
                     "!give carol 0",
                     {"@carol now has 0 Points!"},
                     {{"alice", 10}, {"carol", 0}},
                     true},
        TransferCase{"AtSignIsPartOfTheKey",
                     {{"alice", 10}, {"bob", 1}},
                     "Alice",
                     "!give @bob 5",
                     {"@@bob now has 5 Points!"},
                     {{"alice", 5}, {"bob", 1}, {"@bob", 5}},
                     true},
        TransferCase{"NotEnough",
                     {{"alice", 3}, {"bob", 1}},
                     "Alice",
                     "!give bob 5",
                     {"@Alice You do not have enough to give!"},
                     {{"alice", 3}, {"bob", 1}},
                     false},
        TransferCase{"Negative",
                     {{"alice", 10}, {"bob", 1}},
                     "Alice",
                     "!give bob -5",
                     {},
                     {{"alice", 10}, {"bob", 1}},
                     false},
        TransferCase{
            "SenderWithoutBalance", {{"bob", 1}}, "Alice", "!give bob 1", {}, {{"bob", 1}}, false},
        TransferCase{
            "NotANumber", {{"alice", 10}}, "Alice", "!give bob five", {}, {{"alice", 10}}, false},
        TransferCase{"BeyondSixtyFourBits",
                     {{"alice", 10}},
                     "Alice",
                     "!give bob 99999999999999999999",
                     {},
                     {{"alice", 10}},
                     false},
        TransferCase{
            "TooFewWords", {{"alice", 10}}, "Alice", "!give bob", {}, {{"alice", 10}}, false},
        TransferCase{"ReceiverWouldOverflow",
                     {{"alice", 10}, {"bob", kMax}},
                     "Alice",
                     "!give bob 1",
                     {},
                     {{"alice", 10}, {"bob", kMax}},
                     false}),
    caseName);

// Both sides have moved by the time the post fails: 10 - 4 = 6 and 5 + 4 = 9. The failure is
// swallowed without a console line and the move is not rolled back, but the save after the post is
// never reached.
TEST_F(PointsFixture, GiveWithFailedPostKeepsTheMoveUnsavedAndStaysSilent) {
  seed({{"alice", 10}, {"bob", 5}});
  fx.chat.failNext = 1;
  EXPECT_NO_THROW(handleGive(fx.state, ChatLine::make("!give bob 4", "Alice"), fx.services));
  EXPECT_EQ(ledger(), (Entries{{"alice", 6}, {"bob", 9}}));
  EXPECT_TRUE(fx.chat.posts().empty());
  expectSaved(false);
  EXPECT_TRUE(fx.console.lines().empty());
}

class GiftTest : public PointsFixture, public ::testing::WithParamInterface<TransferCase> {};

// A gift has no paying side: Op has no ledger entry before or after. A sender who is not an
// operator gets an answer and a normal return, not an exception.
TEST_P(GiftTest, OperatorCreatesOrRemovesPoints) {
  const TransferCase& c = GetParam();
  seed(c.before);
  handleGift(fx.state, ChatLine::make(c.text, c.sender), fx.services);
  EXPECT_EQ(fx.chat.posts(), c.posts);
  EXPECT_EQ(ledger(), c.after);
  expectSaved(c.saved);
}

// Unlike give, gift takes negative amounts and may push a balance below zero: 5 - 10 = -5. A new
// receiver starts from nothing, so -3 becomes the whole balance. The typed amount is echoed here
// too, with 007 adding 7 to 5 for 12.
INSTANTIATE_TEST_SUITE_P(
    Transfers, GiftTest,
    ::testing::Values(TransferCase{"NotAnOperator",
                                   {{"alice", 1}},
                                   "Alice",
                                   "!gift alice 100",
                                   {"@Alice You are not an OP!"},
                                   {{"alice", 1}},
                                   false},
                      TransferCase{"ExistingReceiver",
                                   {{"bob", 5}},
                                   "Op",
                                   "!gift bob 007",
                                   {"@bob was given 007 Points! @bob now has 12 Points!"},
                                   {{"bob", 12}},
                                   true},
                      TransferCase{"NegativeBelowZero",
                                   {{"bob", 5}},
                                   "Op",
                                   "!gift bob -10",
                                   {"@bob was given -10 Points! @bob now has -5 Points!"},
                                   {{"bob", -5}},
                                   true},
                      TransferCase{"NewReceiver",
                                   {{"bob", 5}},
                                   "Op",
                                   "!gift carol -3",
                                   {"@carol now has -3 Points!"},
                                   {{"bob", 5}, {"carol", -3}},
                                   true}),
    caseName);

// Only the missing amount is explained in chat, and that post goes out before the throw. A word
// that is no number and a sum past the 64-bit limit throw without a post.
TEST_F(PointsFixture, GiftFailuresEndTheCommandStageWithNothingChanged) {
  // Seeded once for all cases, as none of them may change it. The full balance makes a gift of 1
  // overflow.
  seed({{"bob", kMax}});
  struct Case {
    const char* text;
    Posts posts;
  } cases[] = {
      {"!gift bob", {"Invalid syntax - !gift [RECEIVER] [AMOUNT]"}},
      {"!gift bob lots", {}},
      {"!gift bob 1", {}},  // would overflow
  };
  for (const Case& c : cases) {
    // Adds the command to failure messages, since the checks in the loop share the same lines.
    SCOPED_TRACE(c.text);
    fx.chat.clear();
    EXPECT_THROW(handleGift(fx.state, ChatLine::make(c.text, "Op"), fx.services), CommandFailure);
    EXPECT_EQ(fx.chat.posts(), c.posts);
    EXPECT_EQ(ledger(), (Entries{{"bob", kMax}}));
    expectSaved(false);
  }
}

// The counterpart of the give test above: the gift is applied, 5 + 5 = 10, and not saved, but here
// the PostFailure reaches the caller.
TEST_F(PointsFixture, GiftWithFailedPostStaysAppliedButUnsaved) {
  seed({{"bob", 5}});
  fx.chat.failNext = 1;
  EXPECT_THROW(handleGift(fx.state, ChatLine::make("!gift bob 5", "Op"), fx.services), PostFailure);
  EXPECT_EQ(ledger(), (Entries{{"bob", 10}}));
  expectSaved(false);
}

// The command is an exclamation mark followed by the configured points name, found anywhere in the
// line and in either case. Case folding covers letters outside ASCII, so "!ÄPFEL" matches "Äpfel",
// but accents count: "!apfel" does not. Part of the name, as in "!point", is not enough.
TEST_F(PointsFixture, BalanceCommandTest) {
  struct Case {
    const char* pointsName;
    const char* text;
    bool holds;
  } cases[] = {
      {"Points", "!points", true},
      {"Points", "what are my !POINTS", true},
      {"Points", "!point", false},
      {"Points", "points", false},
      {"Äpfel", "!ÄPFEL", true},
      {"Äpfel", "!apfel", false},
      {"", "anything with a ! in it", true},
      {"", "no bang", false},
  };
  for (const Case& c : cases) {
    fx.state.settings.pointsSystemName = c.pointsName;
    EXPECT_EQ(holdsBalanceCommand(fx.state, ChatLine::make(c.text, "Alice")), c.holds)
        << c.pointsName << " / " << c.text;
  }
}

// The lookup ignores the sender's capitals while the answer keeps them: "NEG" finds the entry
// "neg". A negative balance is shown as it is, and a sender without an entry is told "no Points"
// instead of a number.
TEST_F(PointsFixture, BalanceAnswers) {
  seed({{"alice", 42}, {"neg", -3}});
  for (const auto& [sender, answer] :
       std::vector<std::pair<std::string, std::string>>{{"Alice", "@Alice You have 42 Points"},
                                                        {"NEG", "@NEG You have -3 Points"},
                                                        {"Bob", "@Bob You have no Points"}}) {
    fx.chat.clear();
    handleBalance(fx.state, ChatLine::make("!points", sender), fx.services);
    EXPECT_EQ(fx.chat.posts(), Posts{answer});
  }
  // Asking for a balance must not write the file, nor add an entry for Bob that would need saving.
  expectSaved(false);
}

// On a tie the earlier entry in the ledger wins: bob and cy both have 9, and bob is named. The
// all-negative case expects -2, so the search can't start from an assumed best of 0.
TEST_F(PointsFixture, TopNamesTheFirstOfTheLargestBalances) {
  struct Case {
    Entries ledger;
    const char* post;
  } cases[] = {
      {{{"quenwick", 100}}, "@quenwick has 100 Points"},
      {{{"quenwick", 100}, {"bob", 100}}, "@quenwick has 100 Points"},
      {{{"ann", 3}, {"bob", 9}, {"cy", 9}, {"dee", 1}}, "@bob has 9 Points"},
      {{{"ann", -5}, {"bob", -2}}, "@bob has -2 Points"},
  };
  for (const Case& c : cases) {
    // Seeding only sets keys, so entries of the last case would stay and could win this one.
    fx.state.points.clear();
    fx.chat.clear();
    seed(c.ledger);
    handleTop(fx.state, ChatLine::make("!top", "Alice"), fx.services);
    EXPECT_EQ(fx.chat.posts(), Posts{c.post});
  }
}

// With no entries there is no largest balance to name, so the handler throws before it posts
// anything.
TEST_F(PointsFixture, TopOfAnEmptyLedgerIsACommandFailure) {
  EXPECT_THROW(handleTop(fx.state, ChatLine::make("!top", "Alice"), fx.services), CommandFailure);
  EXPECT_TRUE(fx.chat.posts().empty());
}

}  // namespace
}  // namespace sk
