// The points economy through the real bot and the simulator: gift points reach points.txt, the
// balance answer, a give between two viewers, a giveaway that survives a restart, and a points.txt
// edited by hand while the bot runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

TEST(Points, LemonGiftIsCreditedAndSaved) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Bob", "LEMON");
  EXPECT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kRunWait))
      << r.bot->output();
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 10})"))
      << r.dir.read("points.txt");
}

TEST(Points, BalanceAnswer) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Bob", "ICE_CREAM");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 20 for donating a ICE_CREAM", kRunWait));
  EXPECT_EQ(r.answersTo("Bob", "!points"), Texts{"@Bob You have 20 Points"});
  EXPECT_EQ(r.answersTo("Zed", "how many !POINTS do I have"), Texts{"@Zed You have no Points"});
}

TEST(Points, GiveBetweenTwoViewers) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Bob", "LEMON");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kRunWait));
  EXPECT_EQ(r.answersTo("Bob", "!give carol 4"), Texts{"@carol now has 4 Points!"});
  EXPECT_EQ(r.answersTo("Bob", "!give Carol 003"),
            Texts{"@Bob has given carol 003 Points! @carol now has 7 Points!"});
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 3, "carol": 7})"))
      << r.dir.read("points.txt");
}

TEST(Points, GiveawaySurvivesARestart) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Bob", "DIAMOND");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 100 for donating a DIAMOND", kRunWait));
  EXPECT_EQ(r.answersTo("op", "!giveaway start 10"),
            Texts{"Giveaway now started! Tickets are 10 each. (!buy)"});
  EXPECT_EQ(r.answersTo("Bob", "!buy"),
            Texts{"@Bob Thank you for buying a ticket! There are currently 1 tickets."});
  ASSERT_TRUE(r.waitForFile("giveaway.txt",
                            R"({"giveaway": 1, "ticketPrice": 10, "giveawayEntered": ["bob"]})"));

  r.restart();
  EXPECT_TRUE(r.bot->waitForLine("Giveaway loaded!", kRunWait)) << r.bot->output();
  EXPECT_EQ(r.answersTo("Bob", "!giveaway join"),
            Texts{"@Bob Thank you for buying a ticket! There are currently 2 tickets."});
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 80})"))
      << r.dir.read("points.txt");
  EXPECT_EQ(r.answersTo("op", "!giveaway draw"),
            Texts{"Congrates to @bob for winning the giveaway!"});
  EXPECT_TRUE(r.bot->waitForLine("bob won the giveaway!", kRunWait)) << r.bot->output();
  EXPECT_TRUE(
      r.waitForFile("giveaway.txt", R"({"giveaway": 0, "ticketPrice": 0, "giveawayEntered": []})"));
}

// The streamer mends a balance by hand while the bot runs: the next save keeps the edited file
// aside, byte for byte, says so, and writes the bot's own table.
TEST(Points, AHandEditWhileTheBotRunsIsKeptAsideBeforeTheNextSave) {
  BotRun r;
  r.startSubscribed();
  r.sim.gift("Bob", "LEMON");
  ASSERT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 10})"))
      << r.dir.read("points.txt");

  // Written beside and renamed over, as an editor saves: the bot never sees half of it.
  const std::string edited = "{\"quenwick\": 100, \"bob\": 5000}\r\n";
  {
    std::ofstream out(r.dir.path() / "points.txt.by-hand", std::ios::binary);
    out << edited;
  }
  std::filesystem::rename(r.dir.path() / "points.txt.by-hand", r.dir.path() / "points.txt");

  r.sim.gift("Bob", "LEMON");
  ASSERT_TRUE(
      r.bot->waitForLine("points.txt was changed by another program while the bot ran: "
                         "kept as points.txt.edited-",
                         kRunWait))
      << r.bot->output();
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 20})"))
      << r.dir.read("points.txt");
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(r.dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("points.txt.edited-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(r.dir.read(kept[0]), edited);
  EXPECT_NE(r.bot->output().find("kept as " + kept[0] + "; saving the bot's table"),
            std::string::npos)
      << r.bot->output();
}

}  // namespace
}  // namespace sk::e2e
