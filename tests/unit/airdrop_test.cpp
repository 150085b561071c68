// !airdrop: start, join, draw and cancel, and a draw repeated after a failed transfer.
#include "tokens/airdrop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>

#include "core/chat_line.h"
#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

// Drives the airdrop commands through the chat handler. Each test gets a new fixture, but the
// passes of a loop within a test share one, which is why such loops clear accounts, wallet or
// console position by hand.
struct AirdropTest : ::testing::Test {
  void say(const std::string& sender, const std::string& text) {
    fx.say(handleAirdrop, sender, text);
  }
  // An airdrop of `total` joined by the given linked viewers; the chat is cleared afterwards.
  void startWith(const std::string& total, const std::vector<std::string>& viewers) {
    // "Op" is the sender with the operator's rights; the same line from another sender starts
    // nothing.
    say("Op", "!airdrop start " + total);
    // The link is set before the join, because an unlinked viewer is refused entry.
    for (const auto& v : viewers) {
      fx.state.steemAccounts.set(v, v + "-steem");
      say(v, "!airdrop join");
    }
    fx.chat.clear();
  }
  // Lists the receiving accounts in the order of payment, with repeats, so a double payment shows
  // up in a comparison.
  std::vector<std::string> paidAccounts() const {
    std::vector<std::string> out;
    for (const auto& t : fx.wallet.transfers) out.push_back(t.to);
    return out;
  }
  test::Fixture fx;
};

// The share is a floating-point division and nothing is rounded to whole tokens: 10 among 3 is
// announced with all its digits as 3.3333333333333335. A whole share keeps one decimal, so 10
// among 2 reads "5.0".
TEST_F(AirdropTest, ShareIsTheTotalOverTheEntrantsAsAFraction) {
  struct Case {
    const char* total;
    int entrants;
    double share;
    const char* post;
  } cases[] = {
      {"10", 3, 10.0 / 3.0, "Everyone has just been given 3.3333333333333335 BASED!"},
      {"10", 2, 5.0, "Everyone has just been given 5.0 BASED!"},
      {"1", 4, 0.25, "Everyone has just been given 0.25 BASED!"},
  };
  for (const auto& c : cases) {
    // The cases share the fixture, so the accounts and transfers of the previous one must go
    // before the wallet is counted.
    fx.state.steemAccounts.clear();
    fx.wallet.transfers.clear();
    std::vector<std::string> viewers;
    for (int i = 0; i < c.entrants; ++i) viewers.push_back("v" + std::to_string(i));
    startWith(c.total, viewers);
    say("Op", "!airdrop draw");
    // An ASSERT, since the loop below indexes the transfers by entrant.
    ASSERT_EQ(fx.wallet.transfers.size(), static_cast<std::size_t>(c.entrants));
    for (std::size_t i = 0; i < viewers.size(); ++i) {
      EXPECT_EQ(fx.wallet.transfers[i].to, viewers[i] + "-steem");  // join order
      EXPECT_EQ(fx.wallet.transfers[i].amount, TokenAmount(c.share));
      EXPECT_EQ(fx.wallet.transfers[i].memo, "Airdropppppp");
      EXPECT_EQ(fx.wallet.transfers[i].symbol, "BASED");
    }
    EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{c.post});
    // A completed draw ends the airdrop and forgets its entrants, so the next case starts from
    // nothing.
    EXPECT_FALSE(fx.state.airdrop.running);
    EXPECT_TRUE(fx.state.airdrop.entered.empty());
  }
}

// The steps build on one another: each runs in the state left by those before it, so a step moved
// or removed changes the later answers. They also show the order of the checks. Viewer's draw is
// answered with "no airdrop running" before the start and with "no permission" only after it, so
// the running check comes first.
TEST_F(AirdropTest, AnswersEachActionAsTheChatExpects) {
  struct Step {
    const char* sender;
    const char* line;
    std::vector<std::string> posts;
  };
  // Only Viewer is linked, which lets Stranger show the refusal of an unlinked join. That refusal
  // does not count as an entry: Viewer is then welcomed as number 1.
  fx.state.steemAccounts.set("viewer", "viewer-steem");
  const Step steps[] = {
      {"Viewer", "!airdrop", {"@Viewer Airdrop usage: (!airdrop) start | cancel | draw | join"}},
      {"Viewer", "!airdrop join", {"@Viewer There is currently no airdrop running!!!!!!!!"}},
      {"Viewer", "!airdrop draw", {"@Viewer There is currently no airdrop running!!!!!!!!"}},
      {"Viewer", "!airdrop start 10", {}},  // not an operator
      {"Op", "!airdrop start", {}},         // not three words
      {"Op", "!airdrop start 10 more", {}},
      {"Op",
       "!airdrop start 10",
       {"Airdrop now started for 10 BASED! - Use (!airdrop join) to enter the airdrop!"}},
      {"Op", "!airdrop draw", {"There was no one to give anything to in the airdrop!"}},
      {"Stranger",
       "!airdrop join",
       {"@Stranger You're not linked to your steem! (!link steemUsername)"}},
      {"Viewer",
       "!airdrop join",
       {"@Viewer Welcome to the airdrop! There are currently 1 people in the airdrop."}},
      {"Viewer", "!airdrop join", {"@Viewer You have already entered the airdrop!!!!!!!!"}},
      {"Viewer", "!airdrop draw", {"@Viewer You do not have permission!"}},
      {"Viewer", "!airdrop cancel", {}},
      {"Viewer", "!airdrop dance", {}},
      {"Op", "!airdrop cancel", {"The airdrop has been cancelled!"}},
      {"Op", "!airdrop cancel", {"The airdrop has been cancelled!"}},
  };
  for (const auto& s : steps) {
    // Cleared before each step, so the posts compared are the answer to this line alone and an
    // empty list means silence.
    fx.chat.clear();
    say(s.sender, s.line);
    EXPECT_EQ(fx.chat.posts(), s.posts) << s.sender << ": " << s.line;
  }
  // The one draw by an operator found no entrants, so the whole script must not have moved a
  // token.
  EXPECT_TRUE(fx.wallet.transfers.empty());
  EXPECT_NE(fx.console.text().find("viewer-steem joined the airdrop"), std::string::npos);
}

// A start while one is running replaces it without asking. The total is kept as the text typed and
// is turned into a number only at the draw.
TEST_F(AirdropTest, AStartDiscardsTheEntrantsOfTheRunningAirdrop) {
  startWith("10", {"a", "b"});
  say("Op", "!airdrop start 20");
  EXPECT_TRUE(fx.state.airdrop.entered.empty());
  EXPECT_EQ(fx.state.airdrop.total, "20");
}

// An entry holds the viewer and not the account: the link is looked up again when tokens are sent,
// so a viewer may relink between joining and the draw.
TEST_F(AirdropTest, TheLinkAtTheDrawDecidesWhereTokensGo) {
  startWith("10", {"a"});
  fx.state.steemAccounts.set("a", "a-new");
  say("Op", "!airdrop draw");
  EXPECT_EQ(paidAccounts(), std::vector<std::string>{"a-new"});
}

// The start takes any word as total; the draw is what rejects it. Words, fractions and numbers
// beyond 64 bits (the last has twenty digits, the largest signed value nineteen) all fail there,
// before the first transfer.
TEST_F(AirdropTest, TotalThatIsNotWholeFailsBeforePaying) {
  for (const char* total : {"ten", "2.5", "99999999999999999999"}) {
    fx.state.steemAccounts.clear();
    startWith(total, {"a", "b"});
    EXPECT_THROW(say("Op", "!airdrop draw"), CommandFailure) << total;
    EXPECT_TRUE(fx.wallet.transfers.empty());
    // The failed draw leaves the airdrop and both entrants in place. The next pass's start then
    // discards them.
    EXPECT_TRUE(fx.state.airdrop.running);
    EXPECT_EQ(fx.state.airdrop.entered.size(), 2u);
    EXPECT_TRUE(fx.chat.posts().empty());
  }
}

// The draw looks for entrants before it reads the total, so "lots" gets the ordinary answer for an
// empty airdrop and not a failure.
TEST_F(AirdropTest, NoEntrantsIsAnsweredEvenWhenTheTotalIsNotANumber) {
  say("Op", "!airdrop start lots");
  fx.chat.clear();
  say("Op", "!airdrop draw");
  EXPECT_EQ(fx.chat.posts(),
            std::vector<std::string>{"There was no one to give anything to in the airdrop!"});
  EXPECT_TRUE(fx.state.airdrop.running);
}

// A transfer that fails part way must not lead a repeated draw to pay anyone twice.
TEST_F(AirdropTest, RepeatedDrawAfterAFailurePaysOnlyTheUnpaidTheSameShare) {
  // Shares are 10 / 3. The first draw pays a, fails on b and stops without trying c.
  startWith("10", {"a", "b", "c"});
  fx.wallet.failWhen = [](const std::string& to) {
    if (to == "b-steem")
      throw TransferFailure("not enough BASED: have 3.33333333, need 3.33333333x");
  };
  EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure);
  EXPECT_EQ(paidAccounts(), std::vector<std::string>{"a-steem"});
  EXPECT_TRUE(fx.state.airdrop.running);
  // a stays among the entrants after being paid; a separate record of who was paid keeps the next
  // draw from paying a again.
  EXPECT_EQ(fx.state.airdrop.entered.size(), 3u);
  EXPECT_TRUE(fx.chat.posts().empty());

  // An empty function means that no transfer is refused any more.
  fx.wallet.failWhen = nullptr;
  say("Op", "!airdrop draw");
  EXPECT_EQ(paidAccounts(), (std::vector<std::string>{"a-steem", "b-steem", "c-steem"}));
  // The share of the first draw is kept. Divided anew between the two still unpaid, the total
  // would give them 5 each, and 13.33 would leave the wallet instead of 10.
  for (const auto& t : fx.wallet.transfers) EXPECT_EQ(t.amount, TokenAmount(10.0 / 3.0));
  EXPECT_EQ(fx.chat.posts(),
            std::vector<std::string>{"Everyone has just been given 3.3333333333333335 BASED!"});
  EXPECT_FALSE(fx.state.airdrop.running);
  // The record of paid viewers and the kept share must go with the airdrop, or they would leak
  // into the next one.
  EXPECT_TRUE(fx.state.airdrop.paid.empty());
  EXPECT_FALSE(fx.state.airdrop.share);
}

// Once a draw has paid someone, or may have, a newcomer let in would be paid on top of the
// announced total; so would anyone at all after a draw paid in full whose announcement failed.
TEST_F(AirdropTest, ANewcomerAfterPayingBeganIsTurnedAwayAndTheTotalHolds) {
  struct Case {
    const char* name;
    // Sets up the wallet for the first draw; it stays as it is where the announcement is what
    // fails.
    std::function<void(test::RecordingWallet&)> failFirstDraw;
    int failedPosts;        // of the first draw's announcement
    const char* answerToA;  // an entrant of the first draw who joins again
  } cases[] = {
      {"refused part way",
       [](test::RecordingWallet& w) {
         w.failWhen = [](const std::string& to) {
           if (to == "b-steem") throw TransferFailure("refused");
         };
       },
       0, "@A You have already entered the airdrop!!!!!!!!"},
      {"answer lost part way",
       [](test::RecordingWallet& w) {
         w.loseAnswerWhen = [](const std::string& to) { return to == "b-steem"; };
       },
       0, "@A You have already entered the airdrop!!!!!!!!"},
      // Its entrants are cleared once all are paid: A is a newcomer too.
      {"paid in full, announcement failed", [](test::RecordingWallet&) {}, 1,
       "@A The airdrop is being paid out; entries are closed."},
  };
  for (const auto& c : cases) {
    fx.state.steemAccounts.clear();
    // A new wallet drops the recorded transfers of the last case together with its failure hooks.
    fx.wallet = test::RecordingWallet{};
    startWith("12", {"a", "b", "c"});
    c.failFirstDraw(fx.wallet);
    fx.chat.failNext = c.failedPosts;
    // The type differs by case: a transfer fails in the first two and the announcement in the
    // third.
    EXPECT_ANY_THROW(say("Op", "!airdrop draw")) << c.name;
    fx.wallet.failWhen = nullptr;
    fx.wallet.loseAnswerWhen = nullptr;
    // Had the failed draw ended the airdrop, the joins below would be answered with "no airdrop
    // running" and would prove nothing about closed entries.
    ASSERT_TRUE(fx.state.airdrop.running) << c.name;

    // D is linked, so only the closed entries can turn D away.
    fx.state.steemAccounts.set("d", "d-steem");
    fx.chat.clear();
    say("D", "!airdrop join");
    say("A", "!airdrop join");
    // Stranger has no link, yet is told that entries are closed: that check comes before the one
    // for a link. For A, the check for an existing entry comes before both.
    say("Stranger", "!airdrop join");
    EXPECT_EQ(fx.chat.posts(),
              (std::vector<std::string>{
                  "@D The airdrop is being paid out; entries are closed.", c.answerToA,
                  "@Stranger The airdrop is being paid out; entries are closed."}))
        << c.name;

    // Finishes the payments in the first two cases. In the third everyone has been paid already,
    // so it must add nothing.
    say("Op", "!airdrop draw");
    std::map<std::string, int> paid;
    double sum = 0;
    for (const auto& t : fx.wallet.transfers) {
      ++paid[t.to];
      // The amount is a variant; std::get throws if it holds something other than a double, which
      // fails the test.
      sum += std::get<double>(t.amount);
    }
    EXPECT_EQ(paid, (std::map<std::string, int>{{"a-steem", 1}, {"b-steem", 1}, {"c-steem", 1}}))
        << c.name;
    // Three shares of 12 / 3 = 4 add up without rounding, so an exact comparison holds.
    EXPECT_EQ(sum, 12.0) << c.name;
  }
}

// A draw that made no transfer has not begun paying: the airdrop takes entrants still, and the
// next draw shares the total among all of them.
TEST_F(AirdropTest, ADrawThatPaidNobodyLeavesEntriesOpen) {
  // The first draw would give 12 / 2 = 6 each, but it fails on a, before anything has been paid.
  startWith("12", {"a", "b"});
  fx.wallet.failWhen = [](const std::string&) { throw TransferFailure("not enough BASED"); };
  EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure);
  fx.wallet.failWhen = nullptr;
  fx.state.steemAccounts.set("c", "c-steem");
  // Welcomed as number 3: a and b are still entered after the failed draw.
  say("C", "!airdrop join");
  EXPECT_EQ(fx.chat.posts(),
            std::vector<std::string>{
                "@C Welcome to the airdrop! There are currently 3 people in the airdrop."});
  say("Op", "!airdrop draw");
  EXPECT_EQ(paidAccounts(), (std::vector<std::string>{"a-steem", "b-steem", "c-steem"}));
  // 12 / 3 = 4 shows that the share of 6 from the failed draw was not kept.
  for (const auto& t : fx.wallet.transfers) EXPECT_EQ(t.amount, TokenAmount(4.0));
}

// What a repeated draw does with b's transfer after the first draw ended on it, by what the node
// did: refused it (sign a new one), or applied it or not with the answer lost (send the same
// transaction again, which the node takes or knows; once expired, leave it to the streamer).
TEST_F(AirdropTest, RepeatedDrawSettlesATransferOfUnknownOutcomeWithoutPayingTwice) {
  // Each case runs a first draw that ends on b, optional repeats that are refused, and a last one
  // that must finish. With 9 among three viewers every share is 3. The rows differ in what became
  // of b's first transaction, and so in whether it is signed anew, sent again or given up.
  struct Case {
    const char* name;
    bool answerLost;      // else the node refused it
    bool applied;         // the lost answer's transfer was applied
    bool expired;         // by the time of the repeated draw
    // A resend refused for a reason other than expiry settles nothing, so the transaction stays
    // pending and the next draw tries it again.
    int resendsRefused;   // repeated draws whose resend the node refuses for another reason
    int paymentsToB;      // in the end
    // Counts attempts, refused ones included: one refusal followed by one accepted resend gives 2.
    std::size_t resends;  // of b's first transaction
    bool streamerAskedToCheck;
  } cases[] = {
      {"refused", false, false, false, 0, 1, 0, false},
      {"lost after applying, then a duplicate", true, true, false, 0, 1, 1, false},
      {"lost before applying, then applied", true, false, false, 0, 1, 1, false},
      {"lost after applying, then expired", true, true, true, 0, 1, 1, true},
      {"lost before applying, then expired", true, false, true, 0, 0, 1, true},
      {"lost after applying, resend refused once", true, true, false, 1, 1, 2, false},
  };
  for (const auto& c : cases) {
    fx.state.steemAccounts.clear();
    fx.wallet = test::RecordingWallet{};
    // The console is not emptied between cases, so the check at the end looks only at lines from
    // here on.
    const std::size_t consoleBefore = fx.console.lines().size();
    startWith("9", {"a", "b", "c"});
    auto toB = [](const std::string& to) { return to == "b-steem"; };
    if (c.answerLost) {
      fx.wallet.loseAnswerWhen = toB;
      // Decides whether the wallet records the transfer whose answer is lost, that is, whether b
      // has in truth been paid.
      fx.wallet.lostAnswerApplied = c.applied;
    } else {
      fx.wallet.failWhen = [](const std::string& to) {
        if (to == "b-steem") throw TransferFailure("refused by the node");
      };
    }
    EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure) << c.name;
    fx.wallet.loseAnswerWhen = nullptr;
    fx.wallet.failWhen = nullptr;
    // Set after the first draw, so the transaction was valid when first sent and has expired by
    // the time it is repeated.
    fx.wallet.transactionsExpired = c.expired;
    // b links another account meanwhile: a transaction already signed still goes where it went.
    fx.state.steemAccounts.set("b", "b-new");

    for (int refused = 0; refused < c.resendsRefused; ++refused) {
      fx.wallet.failWhen = [](const std::string& to) {
        // The match on "b-steem" still works after the relink, because a resend carries the
        // account it was signed for.
        if (to == "b-steem") throw TransferFailure("node is syncing");
      };
      EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure) << c.name;
      // The refused resend must neither drop the pending transfer nor add a second one.
      EXPECT_EQ(fx.state.airdrop.unsettled.size(), 1u) << c.name;
      fx.wallet.failWhen = nullptr;
    }
    say("Op", "!airdrop draw");

    std::map<std::string, int> paid;
    for (const auto& t : fx.wallet.transfers) {
      ++paid[t.to];
      EXPECT_EQ(t.amount, TokenAmount(3.0)) << c.name;
    }
    EXPECT_EQ(paid["a-steem"], 1) << c.name;
    // Payments to both accounts are added, so paying b once on each would count as two. A key that
    // is missing from the map reads as 0.
    EXPECT_EQ(paid["b-steem"] + paid["b-new"], c.paymentsToB) << c.name;
    // Only after a plain refusal is a new transaction signed, and that one follows the new link.
    // After a lost answer nothing may go to b-new, as b-steem may already hold the share.
    EXPECT_EQ(paid["b-new"], c.answerLost ? 0 : 1) << c.name;
    EXPECT_EQ(paid["c-steem"], 1) << c.name;
    EXPECT_EQ(fx.wallet.resent.size(), c.resends) << c.name;
    // The draw runs to its end in all cases, even where b's transfer stays unconfirmed: c is paid,
    // the share is announced once and nothing remains pending.
    EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{"Everyone has just been given 3.0 BASED!"})
        << c.name;
    EXPECT_FALSE(fx.state.airdrop.running) << c.name;
    EXPECT_TRUE(fx.state.airdrop.unsettled.empty()) << c.name;

    auto lines = fx.console.lines();
    std::vector<std::string> asked;
    for (std::size_t i = consoleBefore; i < lines.size(); ++i) {
      if (lines[i].find("check the wallet history") != std::string::npos) asked.push_back(lines[i]);
    }
    // An expired transaction can no longer be settled by sending it, and signing another might pay
    // b twice. So the question goes to the streamer, by account and amount.
    if (c.streamerAskedToCheck) {
      EXPECT_EQ(asked,
                std::vector<std::string>{
                    "The airdrop transfer of 3.0 BASED to b-steem could not be confirmed "
                    "before it expired and was not sent again: check the wallet history "
                    "and pay it by hand if it is missing."})
          << c.name;
    } else {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
  }
}

// An airdrop started afresh or cancelled drops its unsettled transfers, and says so.
TEST_F(AirdropTest, StartAndCancelAskAboutUnsettledTransfers) {
  // Both commands must give up the pending transfer in the same way; the notice names the amount
  // 10 / 2 = 5.0 and the account it was signed for.
  for (const char* reset : {"!airdrop start 6", "!airdrop cancel"}) {
    fx.state.airdrop.unsettled.clear();
    startWith("10", {"a", "b"});
    fx.wallet.loseAnswerWhen = [](const std::string& to) { return to == "b-steem"; };
    EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure);
    fx.wallet.loseAnswerWhen = nullptr;
    say("Op", reset);
    EXPECT_TRUE(fx.state.airdrop.unsettled.empty()) << reset;
    // The transfer was neither confirmed nor refused, so dropping it silently would hide that b
    // may be unpaid.
    EXPECT_EQ(fx.console.lines().back(),
              "The airdrop transfer of 5.0 BASED to b-steem was never confirmed and will not be "
              "sent again: check the wallet history and pay it by hand if it is missing.")
        << reset;
  }
}

// A partial draw leaves a marked as paid and a share of 5 behind. If either survived the reset,
// the next draw would skip a or pay 5 instead of 6 / 2 = 3.
TEST_F(AirdropTest, StartAndCancelForgetAPartialDraw) {
  for (const char* reset : {"!airdrop start 6", "!airdrop cancel"}) {
    fx.state.steemAccounts.clear();
    fx.wallet.transfers.clear();
    startWith("10", {"a", "b"});
    fx.wallet.failWhen = [](const std::string& to) {
      if (to == "b-steem") throw TransferFailure("refused");
    };
    EXPECT_THROW(say("Op", "!airdrop draw"), TransferFailure);
    fx.wallet.failWhen = nullptr;
    say("Op", reset);
    // A cancel leaves no airdrop running, so one with the same total is started here and both
    // passes go on alike.
    if (!fx.state.airdrop.running) say("Op", "!airdrop start 6");
    say("a", "!airdrop join");
    say("b", "!airdrop join");
    // Drops the payment that a got in the partial draw, so the list below holds the new draw
    // alone.
    fx.wallet.transfers.clear();
    say("Op", "!airdrop draw");
    EXPECT_EQ(paidAccounts(), (std::vector<std::string>{"a-steem", "b-steem"})) << reset;
    for (const auto& t : fx.wallet.transfers) EXPECT_EQ(t.amount, TokenAmount(3.0)) << reset;
  }
}

// The order inside a draw shows here: transfers first, then the entrants are cleared, then the
// announcement, and only after it does the airdrop end. A failed post stops before that last step.
TEST_F(AirdropTest, FailedAnnouncementLeavesItRunningWithEntrantsCleared) {
  startWith("10", {"a", "b"});
  fx.chat.failNext = 1;
  EXPECT_THROW(say("Op", "!airdrop draw"), PostFailure);
  EXPECT_EQ(fx.wallet.transfers.size(), 2u);
  EXPECT_TRUE(fx.state.airdrop.running);
  EXPECT_TRUE(fx.state.airdrop.entered.empty());
  // Nothing is left to pay again.
  fx.chat.clear();
  say("Op", "!airdrop draw");
  EXPECT_EQ(fx.wallet.transfers.size(), 2u);
  EXPECT_EQ(fx.chat.posts(),
            std::vector<std::string>{"There was no one to give anything to in the airdrop!"});
}

}  // namespace
}  // namespace sk
