// BASED rewards end to end: the bot signs and broadcasts to the simulator's Steem node, which
// verifies each transaction on its own; dsteem then checks the same transactions independently.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// The account is stored lower-cased, whatever the viewer typed.
void link(BotRun& run, const std::string& viewer, const std::string& typed,
          const std::string& stored) {
  ASSERT_TRUE(run.say(viewer, "!link " + typed, viewer + " has been linked to " + stored))
      << run.bot->output();
}

json steemTransfers(BotRun& run) {
  return run.sim.control("GET", "/_control/steem/transfers");
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each recipient paid exactly once, each transfer accepted by the node and by the engine.
std::multiset<std::string> recipients(const json& transfers) {
  std::multiset<std::string> out;
  for (const auto& t : transfers) out.insert(t["to"].get<std::string>());
  return out;
}

TEST(Tokens, LemonGiftPaysOneVerifiedTransferAtTheTokensPrecision) {
  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(true);
  run.sim.control("POST", "/_control/steem/engine", {{"precision", 3}, {"balance", "50.000"}});
  link(run, "Viewer", "ViewerSteem", "viewersteem");
  run.sim.gift("Viewer", "LEMON");
  ASSERT_TRUE(run.bot->waitForLine("Viewer just got 0.1 BASED!", kRunWait)) << run.bot->output();

  json got = steemTransfers(run);
  ASSERT_EQ(got["transfers"].size(), 1u) << got.dump();
  const json& t = got["transfers"][0];
  EXPECT_EQ(t["from"], kTestBotAccount);
  EXPECT_EQ(t["to"], "viewersteem");
  EXPECT_EQ(t["symbol"], "BASED");
  EXPECT_EQ(t["quantity"], "0.100");
  EXPECT_EQ(t["memo"], "Thanks for the Lemon!");
  EXPECT_EQ(t["signer"], kTestPublicKey);
  EXPECT_FALSE(t.contains("engineRefused"));
  EXPECT_EQ(got["balance"], "49.900");
  EXPECT_TRUE(got["rejections"].empty()) << got["rejections"].dump();
  // The key never reaches the console.
  EXPECT_EQ(run.bot->output().find(kTestWif), std::string::npos);
  EXPECT_EQ(run.bot->output().find(std::string(kTestWif).substr(10, 12)), std::string::npos);
}

TEST(Tokens, GiftWithTooSmallABalanceIsPrintedNotBroadcast) {
  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(true);
  run.sim.control("POST", "/_control/steem/engine", {{"precision", 8}, {"balance", "0.5"}});
  link(run, "Viewer", "ViewerSteem", "viewersteem");
  run.sim.gift("Viewer", "ICE_CREAM");
  ASSERT_TRUE(
      run.bot->waitForLine("Viewer needs to link their steem! (!link steemUsername)", kRunWait));
  EXPECT_TRUE(
      run.bot->waitForLine("not enough BASED: have 0.50000000, need 1.00000000", Millis(100)))
      << run.bot->output();
  EXPECT_TRUE(steemTransfers(run)["transactions"].empty());
}

TEST(Tokens, AirdropPaysEachEntrantItsShare) {
  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(true);
  for (const char* v : {"Ann", "Ben", "Cat"}) {
    link(run, v, std::string(v) + "-steem", lowerAscii(v) + "-steem");
  }
  ASSERT_TRUE(run.say("op", "!airdrop start 10", "Airdrop now started for 10 BASED!"))
      << run.bot->output();
  for (const char* v : {"Ann", "Ben", "Cat"}) {
    ASSERT_TRUE(run.say(v, "!airdrop join", std::string("@") + v + " Welcome to the airdrop!"))
        << run.bot->output();
  }
  ASSERT_TRUE(
      run.say("op", "!airdrop draw", "Everyone has just been given 3.3333333333333335 BASED!"))
      << run.bot->output();

  json transfers = steemTransfers(run)["transfers"];
  EXPECT_EQ(recipients(transfers),
            (std::multiset<std::string>{"ann-steem", "ben-steem", "cat-steem"}));
  for (const auto& t : transfers) {
    EXPECT_EQ(t["quantity"], "3.33333333");
    EXPECT_EQ(t["memo"], "Airdropppppp");
  }
}

// Token rewards on, Ann, Ben, Cat and Dan linked to NAME-steem and entered in an airdrop of 10.
void startAirdropOfTenWithFourEntrants(BotRun& run) {
  run.startWithTokens(true);
  const std::vector<std::string> viewers = {"Ann", "Ben", "Cat", "Dan"};
  for (const auto& v : viewers) {
    link(run, v, v + "-steem", lowerAscii(v) + "-steem");
    if (::testing::Test::HasFatalFailure()) return;
  }
  ASSERT_TRUE(run.say("op", "!airdrop start 10", "Airdrop now started for 10 BASED!"))
      << run.bot->output();
  for (const auto& v : viewers)
    ASSERT_TRUE(run.say(v, "!airdrop join", "@" + v + " Welcome to the airdrop!"));
}

// A node that fails part way through a draw: the repeated draw pays only those still unpaid.
TEST(Tokens, RedrawAfterAFailedBroadcastPaysNobodyTwice) {
  BotRun run({}, tokenNodeArgs());
  startAirdropOfTenWithFourEntrants(run);
  if (HasFatalFailure()) return;

  run.sim.control("POST", "/_control/steem/faults",
                  {{"failAfter", 2}, {"message", "node is syncing"}});
  run.sim.clearPosts();
  run.sim.chat("op", "!airdrop draw");
  ASSERT_TRUE(run.bot->waitForLine("node is syncing", kRunWait)) << run.bot->output();
  EXPECT_EQ(steemTransfers(run)["transfers"].size(), 2u);
  EXPECT_TRUE(run.sim.posts().empty()) << "a failed draw announces nothing";

  run.sim.control("POST", "/_control/steem/faults", json::object());
  ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 2.5 BASED!"))
      << run.bot->output();
  json transfers = steemTransfers(run)["transfers"];
  EXPECT_EQ(recipients(transfers),
            (std::multiset<std::string>{"ann-steem", "ben-steem", "cat-steem", "dan-steem"}));
  for (const auto& t : transfers) EXPECT_EQ(t["quantity"], "2.50000000");
}

// A node that applies a transfer but whose answer is lost on the way back: the repeated draw
// sends that very transaction again, the node refuses it as one it already holds, and every
// entrant ends up paid exactly once.
TEST(Tokens, RedrawAfterALostAnswerPaysEveryEntrantExactlyOnce) {
  BotRun run({}, tokenNodeArgs());
  startAirdropOfTenWithFourEntrants(run);
  if (HasFatalFailure()) return;

  run.sim.control("POST", "/_control/steem/faults", {{"dropAfter", 1}, {"dropAnswers", 1}});
  run.sim.clearPosts();
  run.sim.chat("op", "!airdrop draw");
  ASSERT_TRUE(run.bot->waitForLine("ben-steem may have been made", kRunWait)) << run.bot->output();
  json got = steemTransfers(run);
  EXPECT_EQ(got["answersDropped"], 1);
  EXPECT_EQ(recipients(got["transfers"]), (std::multiset<std::string>{"ann-steem", "ben-steem"}));
  EXPECT_TRUE(run.sim.posts().empty()) << "a failed draw announces nothing";

  run.sim.control("POST", "/_control/steem/faults", json::object());
  ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 2.5 BASED!"))
      << run.bot->output();
  got = steemTransfers(run);
  EXPECT_EQ(recipients(got["transfers"]),
            (std::multiset<std::string>{"ann-steem", "ben-steem", "cat-steem", "dan-steem"}));
  for (const auto& t : got["transfers"]) EXPECT_EQ(t["quantity"], "2.50000000");
  ASSERT_EQ(got["rejections"].size(), 1u) << got["rejections"].dump();
  EXPECT_NE(
      got["rejections"][0]["message"].get<std::string>().find("Duplicate transaction check failed"),
      std::string::npos);
  EXPECT_EQ(run.bot->output().find("check the wallet history"), std::string::npos);
}

// dsteem, written by others, must read every transaction the bot broadcast as the same bytes
// and recover the bot's key from each signature. Two lemons in quick succession are two
// distinct transactions, both accepted.
TEST(Tokens, DsteemAgreesWithEveryBroadcastTransaction) {
  const std::string crosscheck = std::string(SK_SOURCE_DIR) + "/tests/crosscheck";
  auto node = findOnPath("node");
  if (!node) GTEST_SKIP() << "node is not installed: the dsteem cross-check is skipped";
  if (!std::filesystem::exists(crosscheck + "/node_modules/dsteem")) {
    GTEST_SKIP() << "tests/crosscheck/node_modules/dsteem is missing (run scripts/setup): skipped";
  }

  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(true);
  link(run, "Viewer", "ViewerSteem", "viewersteem");
  run.sim.gift("Viewer", "LEMON");
  run.sim.gift("Viewer", "LEMON");
  run.sim.gift("Viewer", "NINJET");
  ASSERT_TRUE(run.bot->waitForLineCount("Viewer just got", 3, kRunWait)) << run.bot->output();
  json got = steemTransfers(run);
  ASSERT_EQ(got["transactions"].size(), 3u) << got["rejections"].dump();

  run.dir.write("transactions.json",
                json{{"transactions", got["transactions"]}, {"digests", got["digests"]}}.dump());
  ProcessResult check =
      runProcess({*node, crosscheck + "/verify_steem.js",
                  (run.dir.path() / "transactions.json").string(), kTestPublicKey},
                 run.dir.path(), Millis(60000));
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("verified 3 of 3 transactions"), std::string::npos) << check.output;

  // The check can fail: a transaction altered after signing no longer recovers the bot's key.
  json altered = got["transactions"];
  altered[0]["operations"][0][1]["json"] = "{\"tampered\":true}";
  run.dir.write("altered.json", altered.dump());
  ProcessResult bad = runProcess({*node, crosscheck + "/verify_steem.js",
                                  (run.dir.path() / "altered.json").string(), kTestPublicKey},
                                 run.dir.path(), Millis(60000));
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
}

// Figure: the wall time of an airdrop draw to 50 entrants, one signed broadcast each.
TEST(Tokens, AirdropToFiftyEntrants) {
  constexpr int kEntrants = 50;
  std::string links = "{";
  for (int i = 0; i < kEntrants; ++i) {
    links += (i ? ", " : "") + std::string("\"viewer") + std::to_string(i) + "\": \"steem" +
             std::to_string(i) + "\"";
  }
  links += "}";
  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(true, links);
  ASSERT_TRUE(run.say("op", "!airdrop start 1000", "Airdrop now started for 1000 BASED!"))
      << run.bot->output();
  for (int i = 0; i < kEntrants; ++i) {
    std::string viewer = "viewer" + std::to_string(i);
    ASSERT_TRUE(run.say(
        viewer, "!airdrop join",
        "@" + viewer + " Welcome to the airdrop! There are currently " + std::to_string(i + 1)))
        << run.bot->output();
  }
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 20.0 BASED!"))
      << run.bot->output();
  auto ms = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - begin).count();
  std::printf("airdrop draw to %d entrants: %lld ms\n", kEntrants, static_cast<long long>(ms));

  json got = steemTransfers(run);
  ASSERT_EQ(got["transfers"].size(), static_cast<std::size_t>(kEntrants))
      << got["rejections"].dump();
  auto paid = recipients(got["transfers"]);
  EXPECT_EQ(std::set<std::string>(paid.begin(), paid.end()).size(), paid.size()) << "paid twice";
  EXPECT_TRUE(got["rejections"].empty()) << got["rejections"].dump();
}

}  // namespace
}  // namespace sk::e2e
