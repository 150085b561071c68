// !link and the BASED rewards for gifts.
#include "tokens/account_links.h"

#include <gtest/gtest.h>

#include "core/chat_line.h"
#include "support/fakes.h"
#include "tokens/gift_rewards.h"
#include "util/errors.h"

namespace sk {
namespace {

using test::Fixture;
using test::giftEvent;

// The handler is called directly, so what counts is which word it takes: the second, whatever the
// first one is. For "!LINK  Steem.User extra" the double blank yields no empty word, so
// "steem.user" is stored and the third word is ignored.
TEST(Link, StoresWordTwoLowerCasedAndAnnounces) {
  struct Case {
    const char* line;
    const char* stored;
  } cases[] = {
      {"!link MyAccount", "myaccount"},
      {"hello !link bob", "!link"},  // word 2 by position
      {"!LINK  Steem.User extra", "steem.user"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    handleLink(fx.state, ChatLine::make(c.line, "Viewer"), fx.services);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(fx.state.steemAccounts.find("viewer"), nullptr) << c.line;
    EXPECT_EQ(*fx.state.steemAccounts.find("viewer"), c.stored);
    EXPECT_EQ(fx.chat.posts(),
              std::vector<std::string>{std::string("Viewer has been linked to ") + c.stored});
    // The link must also be on disk when the handler returns, not just in memory.
    EXPECT_NE(fx.dir.read("steemAccounts.txt").find(c.stored), std::string::npos) << c.line;
  }
}

// The table is keyed by the sender's name in lower case, so "Viewer" and "VIEWER" share one entry
// and the second link overwrites the first.
TEST(Link, ANewLinkReplacesTheOld) {
  Fixture fx;
  handleLink(fx.state, ChatLine::make("!link first", "Viewer"), fx.services);
  handleLink(fx.state, ChatLine::make("!link second", "VIEWER"), fx.services);
  EXPECT_EQ(fx.state.steemAccounts.size(), 1u);
  EXPECT_EQ(*fx.state.steemAccounts.find("viewer"), "second");
}

// The failure must come before any change: no empty account is stored and nothing is announced.
TEST(Link, WithoutAnAccountIsACommandFailure) {
  Fixture fx;
  EXPECT_THROW(handleLink(fx.state, ChatLine::make("!link", "Viewer"), fx.services),
               CommandFailure);
  EXPECT_TRUE(fx.state.steemAccounts.empty());
  EXPECT_TRUE(fx.chat.posts().empty());
}

// The gift code alone selects amount and memo. The report writes a whole amount without decimals
// ("1 BASED"), unlike the airdrop's announcement, which writes "5.0 BASED".
TEST(GiftReward, EachGiftPaysItsAmountWithItsMemo) {
  struct Case {
    const char* code;
    double amount;
    const char* memo;
    const char* report;
  } cases[] = {
      {"LEMON", 0.1, "Thanks for the Lemon!", "Viewer just got 0.1 BASED!"},
      {"ICE_CREAM", 1, "Thanks for the Ice Cream!", "Viewer just got 1 BASED!"},
      {"DIAMOND", 10, "Thanks for the Diamond!", "Viewer just got 10 BASED!"},
      {"NINJAGHINI", 100, "Thanks for the Ninjaghini!", "Viewer just got 100 BASED!"},
      {"NINJET", 1000, "Thanks for the Ninjet!", "Viewer just got 1000 BASED!"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.state.steemAccounts.set("viewer", "viewer-steem");
    giftTokenReward(fx.state, giftEvent("Viewer", c.code), fx.services);
    // Stops this test if no transfer was recorded, since element 0 is read next.
    ASSERT_EQ(fx.wallet.transfers.size(), 1u) << c.code;
    const auto& t = fx.wallet.transfers[0];
    EXPECT_EQ(t.to, "viewer-steem");
    EXPECT_EQ(t.amount, TokenAmount(c.amount)) << c.code;
    EXPECT_EQ(t.symbol, "BASED");
    EXPECT_EQ(t.memo, c.memo);
    // The report stands between two blank lines, and the reward is told on the console alone.
    EXPECT_EQ(fx.console.lines(), (std::vector<std::string>{"", c.report, ""}));
    EXPECT_TRUE(fx.chat.posts().empty());
  }
}

// Codes match exactly, by case and by length. The viewer is linked here, so a missing transfer can
// come only from the code, and even the hint to link must not be printed.
TEST(GiftReward, OtherCodesAreNotRewarded) {
  for (const char* code : {"lemon", "LEMONS", "", "GIFT"}) {
    Fixture fx;
    fx.state.steemAccounts.set("viewer", "viewer-steem");
    giftTokenReward(fx.state, giftEvent("Viewer", code), fx.services);
    EXPECT_TRUE(fx.wallet.transfers.empty()) << code;
    EXPECT_TRUE(fx.console.lines().empty()) << code;
  }
}

// A failed reward prints two lines: the reason, then the hint to link. The hint follows a failed
// transfer too, although that viewer is linked.
TEST(GiftReward, FailuresArePrintedAndNeverReachTheChat) {
  struct Case {
    const char* name;
    bool linked;
    bool walletFails;
  } cases[] = {{"no link", false, false}, {"failed transfer", true, true}};
  for (const auto& c : cases) {
    Fixture fx;
    if (c.linked) fx.state.steemAccounts.set("viewer", "viewer-steem");
    if (c.walletFails) {
      fx.wallet.failWhen = [](const std::string&) {
        throw TransferFailure("not enough BASED: have 0, need 0.10000000");
      };
    }
    EXPECT_NO_THROW(giftTokenReward(fx.state, giftEvent("Viewer", "LEMON"), fx.services));
    auto lines = fx.console.lines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    // Without a link the wording of the reason is left open; it just has to say something.
    EXPECT_FALSE(lines[0].empty()) << c.name;
    if (c.walletFails) {
      EXPECT_EQ(lines[0], "not enough BASED: have 0, need 0.10000000");
    }
    EXPECT_EQ(lines[1], "Viewer needs to link their steem! (!link steemUsername)");
    EXPECT_TRUE(fx.chat.posts().empty()) << c.name;
  }
}

// The wallet throws a plain std::runtime_error here, so the handler must not catch only the
// project's own failure types.
TEST(GiftReward, AnyExceptionFromTheWalletStaysInside) {
  Fixture fx;
  fx.state.steemAccounts.set("viewer", "viewer-steem");
  fx.wallet.failWhen = [](const std::string&) { throw std::runtime_error("unexpected"); };
  EXPECT_NO_THROW(giftTokenReward(fx.state, giftEvent("Viewer", "DIAMOND"), fx.services));
  EXPECT_EQ(fx.console.lines().back(), "Viewer needs to link their steem! (!link steemUsername)");
}

// Nobody is linked, so the name goes out through the failure path. Its escape byte must be gone
// from the output, and its newline must not split a line in two.
TEST(GiftReward, SenderNameCannotDriveTheTerminal) {
  Fixture fx;
  giftTokenReward(fx.state, giftEvent("Evil\x1b[2J\nName", "LEMON"), fx.services);
  for (const auto& line : fx.console.lines())
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(fx.console.lines().size(), 2u);
}

}  // namespace
}  // namespace sk
