// !basedlottery: start, join, draw and cancel, with the prize paid as text.
#include "tokens/token_lottery.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/chat_line.h"
#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

// GoogleTest builds a new object for each test, so the lottery, wallet, links and posts start
// fresh there. Within one test they carry over from draw to draw, which is why the looping tests
// reset parts of them by hand.
struct TokenLotteryTest : ::testing::Test {
  void say(const std::string& sender, const std::string& text) {
    fx.say(handleBasedLottery, sender, text);
  }
  // Goes through the real start and join commands instead of filling the state directly. Each
  // viewer is linked first, because a join without a link is refused. Viewers join in the order
  // given, so a queued pick is an index into this list: with {"a", "b"}, pick 0 draws a.
  void startWith(const std::string& prize, const std::vector<std::string>& viewers) {
    say("Op", "!basedlottery start " + prize);
    for (const auto& v : viewers) {
      fx.state.steemAccounts.set(v, v + "-steem");
      say(v, "!basedlottery join");
    }
    // Drops the start and join answers, so a test sees just the posts of what it does next.
    fx.chat.clear();
  }
  test::Fixture fx;
};

// The steps run against one lottery and build on each other, so their order matters: the same join
// is refused before the start, accepted after it and refused again as a repeat. A step with no
// posts expects silence, as when a viewer tries to start or cancel.
TEST_F(TokenLotteryTest, AnswersEachActionAsTheChatExpects) {
  struct Step {
    const char* sender;
    const char* line;
    std::vector<std::string> posts;
  };
  // The link is stored under the lower-case name, while the chat sender is "Viewer". Stranger is
  // left without a link to get the refusal.
  fx.state.steemAccounts.set("viewer", "viewer-steem");
  const Step steps[] = {
      {"Viewer",
       "!BasedLottery",
       {"@Viewer Based Lottery usage: (!basedLottery) start | cancel | draw | join"}},
      {"Viewer",
       "!basedlottery join",
       {"@Viewer There is currently no Based Lottery running!!!!!!!!"}},
      {"Viewer",
       "!basedlottery draw",
       {"@Viewer There is currently no Based Lottery running!!!!!!!!"}},
      {"Viewer", "!basedlottery start 5", {}},
      {"Op", "!basedlottery start", {}},
      {"Op",
       "!basedlottery start 5",
       {"Based Lottery now started for 5 BASED! - Use (!basedLottery join) to enter the Based "
        "Lottery!"}},
      {"Stranger",
       "!basedlottery join",
       {"@Stranger You're not linked to your steem! (!link steemUsername)"}},
      {"Viewer",
       "!basedlottery join",
       {"@Viewer Welcome to the pool! There are currently 1 people in the pool."}},
      {"Viewer",
       "!basedlottery join",
       {"@Viewer You have already entered the Based Lottery!!!!!!!!"}},
      {"Viewer", "!basedlottery draw", {"@Viewer You do not have permission!"}},
      {"Viewer", "!basedlottery cancel", {}},
      {"Op", "!basedlottery cancel", {"The Based Lottery has been cancelled!"}},
      {"Op", "!basedlottery cancel", {"The Based Lottery has been cancelled!"}},
  };
  for (const auto& s : steps) {
    fx.chat.clear();
    say(s.sender, s.line);
    EXPECT_EQ(fx.chat.posts(), s.posts) << s.sender << ": " << s.line;
  }
  // The console names the linked account, not the chat name.
  EXPECT_NE(fx.console.text().find("viewer-steem joined the based lottery"), std::string::npos);
}

// Pick 1 out of a, b and c is b. The link is changed after b has joined, so a transfer to
// "b-steem" would mean the account was fixed at the join.
TEST_F(TokenLotteryTest, PrizeTextGoesToTheDrawnEntrantsLink) {
  startWith("2.5", {"a", "b", "c"});
  fx.state.steemAccounts.set("b", "b-new");  // the link at the draw counts
  fx.random.picks = {1};
  say("Op", "!basedlottery draw");
  // One pick over a range of 3 shows that the whole pool took part and that the winner was drawn
  // once.
  EXPECT_EQ(fx.random.pickRanges, std::vector<std::size_t>{3});
  ASSERT_EQ(fx.wallet.transfers.size(), 1u);
  EXPECT_EQ(fx.wallet.transfers[0].to, "b-new");
  EXPECT_EQ(fx.wallet.transfers[0].amount, TokenAmount(std::string("2.5")));
  EXPECT_EQ(fx.wallet.transfers[0].memo, "Congrates on winning the Based Lottery!");
  EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{
                                 "Congrates to @b for winning the lottery! @b now has 2.5 BASED!"});
  EXPECT_FALSE(fx.state.basedLottery.running);
  EXPECT_TRUE(fx.state.basedLottery.entered.empty());
}

TEST_F(TokenLotteryTest, FailedTransferIsToldAndTheDrawStillEnds) {
  startWith("5", {"a", "b"});
  fx.random.picks = {0};
  // The exception starts inside the wallet's transfer and must not leave the handler, since
  // nothing here expects a throw.
  fx.wallet.failWhen = [](const std::string&) {
    throw TransferFailure("not enough BASED: have 1, need 5");
  };
  say("Op", "!basedlottery draw");
  EXPECT_EQ(fx.chat.posts(),
            (std::vector<std::string>{
                "Could not give the winner the BASED! Do you have enough BASED to give?",
                "Congrates to @a for winning the lottery! @a now has 5 BASED!"}));
  EXPECT_FALSE(fx.state.basedLottery.running);
}

// A refused prize was not paid, so the lottery may be drawn again; a prize whose answer was lost
// may have been paid, so its entrants go before the failing post and a redraw pays nothing.
TEST_F(TokenLotteryTest, FailedPostAboutAFailedTransferEndsTheDrawThere) {
  // paidAfterRedraw counts the transfers of the whole case, not just the redraw's. Refused: the
  // first draw records none, both entrants stay and the redraw pays one. Answer lost: the first
  // draw already recorded one, no entrants are left, so the redraw cancels and the count stays at
  // 1.
  struct Case {
    const char* name;
    bool answerLost;
    std::size_t entrantsLeft;
    std::size_t paidAfterRedraw;
  } cases[] = {{"refused", false, 2, 1}, {"answer lost after paying", true, 0, 1}};
  for (const auto& c : cases) {
    // The wallet is shared by both cases, so the first case's payment would spoil the second one's
    // count.
    fx.wallet.transfers.clear();
    startWith("5", {"a", "b"});
    fx.random.picks = {0};
    if (c.answerLost) {
      fx.wallet.loseAnswerWhen = [](const std::string&) { return true; };
    } else {
      fx.wallet.failWhen = [](const std::string&) { throw TransferFailure("refused"); };
    }
    // Fails one post only. Here that is the notice about the transfer, so the draw stops before
    // its announcement.
    fx.chat.failNext = 1;
    EXPECT_THROW(say("Op", "!basedlottery draw"), PostFailure) << c.name;
    EXPECT_TRUE(fx.chat.posts().empty()) << c.name;
    EXPECT_TRUE(fx.state.basedLottery.running) << c.name;
    EXPECT_EQ(fx.state.basedLottery.entered.size(), c.entrantsLeft) << c.name;

    // The redraw must meet a working wallet and chat, so that its result depends only on the
    // entrants that were left.
    fx.wallet.failWhen = nullptr;
    fx.wallet.loseAnswerWhen = nullptr;
    fx.random.picks = {0};
    say("Op", "!basedlottery draw");
    EXPECT_EQ(fx.wallet.transfers.size(), c.paidAfterRedraw) << c.name;
    EXPECT_TRUE(fx.wallet.resent.empty()) << c.name;
    EXPECT_FALSE(fx.state.basedLottery.running) << c.name;
    // A redraw without entrants has no winner to pick, so an index may be left over that must not
    // reach the next case.
    fx.random.picks.clear();
  }
}

// A lottery whose prize went out, or may have, still runs until its announcement is out; a
// newcomer let in meanwhile could be drawn for a second prize. A refused prize paid nothing, so
// that lottery stays open.
TEST_F(TokenLotteryTest, NewcomersAreTurnedAwayOnceThePrizeMayHaveGoneOut) {
  struct Case {
    const char* name;
    std::function<void(test::RecordingWallet&)> transferFault;
    int failedPosts;
    std::string newcomerAnswer;
    std::size_t transfersAfterRedraw;
  } cases[] = {
      {"paid, announcement failed", [](test::RecordingWallet&) {}, 1,
       "@D The Based Lottery has been drawn; entries are closed.", 1},
      {"answer lost, its post failed",
       [](test::RecordingWallet& w) { w.loseAnswerWhen = [](const std::string&) { return true; }; },
       1, "@D The Based Lottery has been drawn; entries are closed.", 1},
      {"refused, its post failed",
       [](test::RecordingWallet& w) {
         w.failWhen = [](const std::string&) { throw TransferFailure("refused"); };
       },
       1, "@D Welcome to the pool! There are currently 3 people in the pool.", 1},
  };
  for (const auto& c : cases) {
    fx.state.steemAccounts.clear();
    // Replacing the wallet drops the last case's transfers and hooks. It has to happen before
    // transferFault, which installs this case's hook on the new wallet.
    fx.wallet = test::RecordingWallet{};
    startWith("5", {"a", "b"});
    fx.random.picks = {0};
    c.transferFault(fx.wallet);
    // The failing post differs by case: the announcement when the prize was paid, the notice about
    // the transfer in the other two.
    fx.chat.failNext = c.failedPosts;
    EXPECT_THROW(say("Op", "!basedlottery draw"), PostFailure) << c.name;
    fx.wallet.failWhen = nullptr;
    fx.wallet.loseAnswerWhen = nullptr;
    ASSERT_TRUE(fx.state.basedLottery.running) << c.name;

    // Both newcomers are linked, so a missing link can't be the reason they are turned away.
    fx.state.steemAccounts.set("d", "d-steem");
    fx.state.steemAccounts.set("e", "e-steem");
    fx.chat.clear();
    say("D", "!basedlottery join");
    EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{c.newcomerAnswer}) << c.name;
    // A draw needs two entrants, so D alone could not show a second payment. If D and E both got
    // in after a paid prize, this redraw would pay again and make the count 2. In the refused case
    // both do join, and pick 0 still pays a, for one transfer in all.
    say("E", "!basedlottery join");
    fx.random.picks = {0};
    say("Op", "!basedlottery draw");
    EXPECT_EQ(fx.wallet.transfers.size(), c.transfersAfterRedraw) << c.name;
    EXPECT_FALSE(fx.state.basedLottery.running) << c.name;
    fx.random.picks.clear();

    // The next lottery takes entrants again.
    startWith("5", {"d"});
    // Only d is in the pool: the closed entries ended with the last lottery, and none of its
    // entrants carried over.
    EXPECT_EQ(fx.state.basedLottery.entered.items(), std::vector<std::string>{"d"}) << c.name;
  }
}

// No pick is queued, because the draw gives up before choosing a winner. The single entrant is not
// paid, and the lottery is closed and emptied as after a normal draw.
TEST_F(TokenLotteryTest, FewerThanTwoEntrantsCancels) {
  startWith("5", {"a"});
  say("Op", "!basedlottery draw");
  EXPECT_EQ(
      fx.chat.posts(),
      std::vector<std::string>{
          "The Based Lottery has been cancelled because there were not enough participants. :("});
  EXPECT_TRUE(fx.wallet.transfers.empty());
  EXPECT_FALSE(fx.state.basedLottery.running);
  EXPECT_TRUE(fx.state.basedLottery.entered.empty());
}

// Fixes the order inside a draw: the prize is paid, the entrants are cleared, the announcement is
// posted, and only then does the lottery stop running. With the post failing, the first two have
// happened and the last has not.
TEST_F(TokenLotteryTest, FailedAnnouncementLeavesItRunningWithEntrantsCleared) {
  startWith("5", {"a", "b"});
  fx.random.picks = {1};
  fx.chat.failNext = 1;
  EXPECT_THROW(say("Op", "!basedlottery draw"), PostFailure);
  EXPECT_EQ(fx.wallet.transfers.size(), 1u);
  EXPECT_TRUE(fx.state.basedLottery.running);
  EXPECT_TRUE(fx.state.basedLottery.entered.empty());
}

}  // namespace
}  // namespace sk
