// The points economy through the real bot and the simulator: gift points reach points.txt, the
// balance answer, a give between two viewers, and a giveaway that survives a restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace sk::e2e {
namespace {

constexpr Millis kWait{15000};

struct Running {
  Sim sim;
  WorkDir dir;
  std::unique_ptr<Bot> bot;

  Running() { dir.write("config.ini", sampleConfig(sim)); }
  void start() {
    bot = std::make_unique<Bot>(dir.path());
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sim.state().value("subscribed", 0) > 0) return;
      std::this_thread::sleep_for(Millis(20));
    }
    FAIL() << "no subscription; bot said:\n" << bot->output();
  }
  void restart() {
    bot.reset();
    start();
  }
  // Sends a chat line and returns the texts of the posts it brought, once there are `answers`.
  std::vector<std::string> say(const std::string& sender, const std::string& text,
                               size_t answers = 1) {
    sim.clearPosts();
    sim.chat(sender, text);
    EXPECT_TRUE(sim.waitForPosts(answers, kWait)) << text << "\n" << bot->output();
    std::vector<std::string> texts;
    for (const SimPost& post : sim.posts()) texts.push_back(post.text);
    return texts;
  }
  // State files are written after the console line or the post that reports the change.
  bool waitForFile(const std::string& name, const std::string& content) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (dir.read(name) == content) return true;
      std::this_thread::sleep_for(Millis(20));
    }
    return false;
  }
};

using Texts = std::vector<std::string>;

TEST(Points, LemonGiftIsCreditedAndSaved) {
  Running r;
  r.start();
  r.sim.gift("Bob", "LEMON");
  EXPECT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kWait)) << r.bot->output();
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 10})"))
      << r.dir.read("points.txt");
}

TEST(Points, BalanceAnswer) {
  Running r;
  r.start();
  r.sim.gift("Bob", "ICE_CREAM");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 20 for donating a ICE_CREAM", kWait));
  EXPECT_EQ(r.say("Bob", "!points"), Texts{"@Bob You have 20 Points"});
  EXPECT_EQ(r.say("Zed", "how many !POINTS do I have"), Texts{"@Zed You have no Points"});
}

TEST(Points, GiveBetweenTwoViewers) {
  Running r;
  r.start();
  r.sim.gift("Bob", "LEMON");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 10 for donating a LEMON", kWait));
  EXPECT_EQ(r.say("Bob", "!give carol 4"), Texts{"@carol now has 4 Points!"});
  EXPECT_EQ(r.say("Bob", "!give Carol 003"),
            Texts{"@Bob has given carol 003 Points! @carol now has 7 Points!"});
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 3, "carol": 7})"))
      << r.dir.read("points.txt");
}

TEST(Points, GiveawaySurvivesARestart) {
  Running r;
  r.start();
  r.sim.gift("Bob", "DIAMOND");
  ASSERT_TRUE(r.bot->waitForLine("Bob received 100 for donating a DIAMOND", kWait));
  EXPECT_EQ(r.say("op", "!giveaway start 10"),
            Texts{"Giveaway now started! Tickets are 10 each. (!buy)"});
  EXPECT_EQ(r.say("Bob", "!buy"),
            Texts{"@Bob Thank you for buying a ticket! There are currently 1 tickets."});
  ASSERT_TRUE(r.waitForFile("giveaway.txt",
                            R"({"giveaway": 1, "ticketPrice": 10, "giveawayEntered": ["bob"]})"));

  r.restart();
  EXPECT_TRUE(r.bot->waitForLine("Giveaway loaded!", kWait)) << r.bot->output();
  EXPECT_EQ(r.say("Bob", "!giveaway join"),
            Texts{"@Bob Thank you for buying a ticket! There are currently 2 tickets."});
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "bob": 80})"))
      << r.dir.read("points.txt");
  EXPECT_EQ(r.say("op", "!giveaway draw"), Texts{"Congrates to @bob for winning the giveaway!"});
  EXPECT_TRUE(r.bot->waitForLine("bob won the giveaway!", kWait)) << r.bot->output();
  EXPECT_TRUE(
      r.waitForFile("giveaway.txt", R"({"giveaway": 0, "ticketPrice": 0, "giveawayEntered": []})"));
}

}  // namespace
}  // namespace sk::e2e
