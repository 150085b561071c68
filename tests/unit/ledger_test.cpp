/*
 * Tests balances from the bottom up: credit on a plain Ledger, then the gift code price lookup,
 * then giftPoints, which joins the two and reports on the console. The credit cases are a table
 * run through one parameterized test, while the giftPoints tests share a fixture with points
 * enabled and two prices set. Results are compared as ordered lists of entries, so a change of
 * order fails as well as a wrong balance. The overflow tests demand that a throwing call leaves
 * the ledger, and for gifts the console too, as it was.
 */
#include "points/ledger.h"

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
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Ledger ledgerOf(const Entries& entries) {
  Ledger ledger;
  for (const auto& [key, balance] : entries) ledger.set(key, balance);
  return ledger;
}

// Copies the entries in the ledger's iteration order, so the comparisons below check order along
// with keys and balances.
Entries entriesOf(const Ledger& ledger) {
  return {ledger.begin(), ledger.end()};
}

struct CreditCase {
  const char* name;
  Entries before;
  std::string key;
  std::int64_t amount;
  Entries after;  // equal to before when the credit must fail
  bool overflows;
};

class CreditTest : public ::testing::TestWithParam<CreditCase> {};

TEST_P(CreditTest, ChangesOnlyTheKeysBalanceOrFailsWithNothingChanged) {
  const CreditCase& c = GetParam();
  Ledger ledger = ledgerOf(c.before);
  // Both branches meet at the same comparison. After a throw it proves that nothing was half done,
  // for instance that no balance was wrapped and no entry added.
  if (c.overflows) {
    EXPECT_THROW(credit(ledger, c.key, c.amount), OverflowFailure);
  } else {
    credit(ledger, c.key, c.amount);
  }
  EXPECT_EQ(entriesOf(ledger), c.after);
}

// The limits are tested from both sides: kMax - 1 plus 1 is exactly kMax and succeeds, while kMax
// plus 1 and kMin minus 1 must throw. A new key starts from zero, so crediting it with -5 stores
// -5.
INSTANTIATE_TEST_SUITE_P(
    Ledger, CreditTest,
    ::testing::Values(
        CreditCase{"NewKeyGoesLast",
                   {{"quenwick", 100}},
                   "bob",
                   5,
                   {{"quenwick", 100}, {"bob", 5}},
                   false},
        CreditCase{"ExistingKeyKeepsItsPlace",
                   {{"ann", 1}, {"bob", 2}, {"cy", 3}},
                   "ann",
                   10,
                   {{"ann", 11}, {"bob", 2}, {"cy", 3}},
                   false},
        CreditCase{"NegativeAmountMayGoBelowZero", {{"ann", 1}}, "ann", -5, {{"ann", -4}}, false},
        CreditCase{"NewKeyWithNegativeAmount", {}, "ann", -5, {{"ann", -5}}, false},
        CreditCase{"UpToTheTopOfTheRange", {{"ann", kMax - 1}}, "ann", 1, {{"ann", kMax}}, false},
        CreditCase{
            "PastTheTop", {{"ann", kMax}, {"bob", 1}}, "ann", 1, {{"ann", kMax}, {"bob", 1}}, true},
        CreditCase{"PastTheBottom", {{"ann", kMin}}, "ann", -1, {{"ann", kMin}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GiftPointsFor, ListsFiveCodesExactlyWithCase) {
  Settings settings;
  settings.pointsForLemon = 1;
  settings.pointsForIceCream = 10;
  settings.pointsForDiamond = 100;
  settings.pointsForNinjaghini = 1000;
  settings.pointsForNinjet = 10000;
  // The nullopt rows are near misses: other case, a trailing blank, a missing underscore. Matching
  // therefore must not fold case or trim.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"LEMON", 1},
      {"ICE_CREAM", 10},
      {"DIAMOND", 100},
      {"NINJAGHINI", 1000},
      {"NINJET", 10000},
      {"lemon", std::nullopt},
      {"Lemon", std::nullopt},
      {"LEMON ", std::nullopt},
      {"", std::nullopt},
      {"ICECREAM", std::nullopt}};
  for (const auto& [code, points] : cases) {
    EXPECT_EQ(giftPointsFor(settings, code), points) << code;
  }
}

class GiftPointsTest : public ::testing::Test {
 protected:
  GiftPointsTest() {
    // Only LEMON and DIAMOND are given a price here; the expected 3 and 50 in the tests below come
    // from these lines.
    fx.state.settings.enablePoints = true;
    fx.state.settings.pointsForLemon = 3;
    fx.state.settings.pointsForDiamond = 50;
  }
  test::Fixture fx;
};

TEST_F(GiftPointsTest, CreditsTheSendersKeyAndReportsIt) {
  // The existing balance sits under "alice" while the event names "Alice", so 10 + 3 = 13 in a
  // single entry shows that the credit goes to the lower-case key and the message keeps the name
  // as sent.
  fx.state.points.set("alice", 10);
  giftPoints(fx.state, test::giftEvent("Alice", "LEMON"), fx.services);
  giftPoints(fx.state, test::giftEvent("Bob", "DIAMOND"), fx.services);
  EXPECT_EQ(entriesOf(fx.state.points), (Entries{{"alice", 13}, {"bob", 50}}));
  EXPECT_EQ(fx.console.lines(),
            (std::vector<std::string>{"Alice received 3 for donating a LEMON",
                                      "Bob received 50 for donating a DIAMOND"}));
}

TEST_F(GiftPointsTest, UnlistedCodeCreditsNothingAndPrintsNothing) {
  giftPoints(fx.state, test::giftEvent("Alice", "lemon"), fx.services);
  giftPoints(fx.state, test::giftEvent("Alice", "PIZZA"), fx.services);
  EXPECT_TRUE(fx.state.points.empty());
  EXPECT_TRUE(fx.console.lines().empty());
}

TEST_F(GiftPointsTest, SenderWithControlCharactersCannotForgeAConsoleLine) {
  giftPoints(fx.state, test::giftEvent("Eve\nFake line", "LEMON"), fx.services);
  ASSERT_EQ(fx.console.lines().size(), 1u);
  EXPECT_NE(fx.console.lines()[0].find(" received 3 for donating a LEMON"), std::string::npos);
}

TEST_F(GiftPointsTest, OverflowingGiftChangesNothingAndPrintsNothing) {
  // One below the maximum plus the LEMON price of 3 overflows. The missing console line shows that
  // the credit must succeed before anything is announced.
  fx.state.points.set("alice", kMax - 1);
  EXPECT_THROW(giftPoints(fx.state, test::giftEvent("Alice", "LEMON"), fx.services),
               OverflowFailure);
  EXPECT_EQ(*fx.state.points.find("alice"), kMax - 1);
  EXPECT_TRUE(fx.console.lines().empty());
}

}  // namespace
}  // namespace sk
