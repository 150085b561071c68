// Follows, subscriptions, hosts, deletions, bans, moderator and chat-mode changes through the real
// bot and the simulator: without an [events] section they change nothing; with it they are
// thanked with the placeholders filled, earn points once per viewer per run, and are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

void sendEveryKind(BotRun& r) {
  ASSERT_GT(r.sim.follow("Alice"), 0);
  ASSERT_GT(r.sim.subscribe("Bob", 3), 0);
  ASSERT_GT(r.sim.host("Cy", 25), 0);
  ASSERT_GT(r.sim.deleteMessages({"m1", "m2"}), 0);
  ASSERT_GT(r.sim.ban("Dan"), 0);
  ASSERT_GT(r.sim.moderator("Eve", true), 0);
  ASSERT_GT(r.sim.chatMode("FollowOnly"), 0);
}

const Texts kEveryLine = {"Alice followed",
                          "Bob subscribed (3 months)",
                          "Cy is hosting with 25 viewers",
                          "a moderator deleted 2 messages",
                          "Dan was banned",
                          "Eve is now a moderator",
                          "the chat mode is now FollowOnly"};

TEST(ChannelEvents, WithoutAnEventsSectionNothingIsPrintedPostedOrSaved) {
  BotRun r;
  r.startSubscribed();
  sendEveryKind(r);
  r.settle();
  for (const std::string& line : kEveryLine)
    EXPECT_EQ(r.bot->countLines(line), 0u) << line << "\n" << r.bot->output();
  EXPECT_EQ(r.bot->countLines("followed"), 0u);
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_EQ(r.dir.read("points.txt"), "");  // never saved
}

TEST(ChannelEvents, WithTheSectionEachIsPrintedThankedAndFollowsEarnOncePerRun) {
  BotRun r({{"events.followMessage", "Thanks for the follow, $(user)!"},
            {"events.subscriptionMessage", "$(user) subscribed for $(months) months!"},
            {"events.hostMessage", "$(user) brings $(viewers) viewers"},
            {"events.followPoints", "50"},
            {"events.subscriptionPoints", "500"}});
  r.startSubscribed();
  sendEveryKind(r);
  r.settle();
  for (const std::string& line : kEveryLine)
    EXPECT_EQ(r.bot->countLines(line), 1u) << line << "\n" << r.bot->output();
  EXPECT_EQ(r.bot->countLines("Alice received 50 for following"), 1u);
  EXPECT_EQ(r.bot->countLines("Bob received 500 for subscribing"), 1u);
  ASSERT_TRUE(r.sim.waitForPosts(3, kRunWait)) << r.bot->output();
  Texts posts;
  for (const SimPost& post : r.sim.posts()) posts.push_back(post.text);
  EXPECT_EQ(posts, (Texts{"Thanks for the follow, Alice!", "Bob subscribed for 3 months!",
                          "Cy brings 25 viewers"}));
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "alice": 50, "bob": 500})"))
      << r.dir.read("points.txt");

  // Unfollowed and followed again: a line, and nothing else.
  r.sim.clearPosts();
  ASSERT_GT(r.sim.follow("Alice"), 0);
  r.settle();
  EXPECT_EQ(r.bot->countLines("Alice followed again"), 1u) << r.bot->output();
  EXPECT_EQ(r.bot->countLines("Alice received 50 for following"), 1u);
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_EQ(r.dir.read("points.txt"), R"({"quenwick": 100, "alice": 50, "bob": 500})");
  EXPECT_EQ(r.answersTo("Alice", "!points"), Texts{"@Alice You have 50 Points"});
}

std::chrono::seconds pastTheThanksGap() {
  return std::chrono::seconds(6);  // the bot's 5 s between thanks, and a second
}

// A flood of follows is thanked in a few posts, each follower credited; a follower is known again
// after a restart, so following anew earns nothing.
TEST(ChannelEvents, AFollowFloodIsThankedTogetherAndAFollowIsNotFarmedAcrossARestart) {
  BotRun r({{"events.followMessage", "Thanks for the follow, $(user)!"},
            {"events.followPoints", "50"},
            {"extras.pointsPerMinute", "0"}});
  r.startSubscribed();
  constexpr int kFollowers = 40;
  for (int i = 0; i < kFollowers; ++i) ASSERT_GT(r.sim.follow("F" + std::to_string(i)), 0);
  ASSERT_TRUE(r.bot->waitForLine("F39 received 50 for following", kRunWait)) << r.bot->output();
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  // Those that came within the gap after the first thanks are thanked at a batch past it.
  std::this_thread::sleep_for(pastTheThanksGap());
  r.settle();
  for (const SimPost& post : r.sim.posts())
    EXPECT_TRUE(post.text.starts_with("Thanks for the follow")) << post.text;
  EXPECT_LE(r.sim.posts().size(), 3u) << r.bot->output();
  const std::string points = r.dir.read("points.txt");
  for (int i = 0; i < kFollowers; ++i)
    EXPECT_NE(points.find("\"f" + std::to_string(i) + "\": 50"), std::string::npos) << points;

  r.restart();
  r.sim.clearPosts();
  ASSERT_GT(r.sim.follow("F7"), 0);
  r.settle();
  EXPECT_EQ(r.bot->countLines("F7 followed again"), 1u) << r.bot->output();
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_EQ(r.answersTo("F7", "!points"), Texts{"@F7 You have 50 Points"});
}

// A name is the viewer's to choose: it goes into the post as text, escaped by the JSON writer, its
// control characters as blanks, and onto the console made safe; a placeholder in it is not filled.
TEST(ChannelEvents, AViewersNameIsPostedAsWrittenAndPrintedSafely) {
  BotRun r(Overrides{{"events.followMessage", "Welcome $(user)!"}});
  r.startSubscribed();
  ASSERT_GT(r.sim.follow("<b>\"Zoë\"</b> $(user) \x1b[2J"), 0);
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.sim.posts().at(0).text, "Welcome <b>\"Zoë\"</b> $(user)  [2J!");
  EXPECT_TRUE(r.bot->waitForLine(R"(<b>"Zoë"</b> $(user) \x1b[2J followed)", kRunWait))
      << r.bot->output();
}

TEST(ChannelEvents, AnUnknownPlaceholderIsWarnedAboutAtStartUpAndPostedAsWritten) {
  BotRun r(Overrides{{"events.followMessage", "Hi $(user), $(usr)!"}});
  r.startSubscribed();
  EXPECT_TRUE(r.bot->waitForLine(
      "Warning: followMessage in [events] has $(usr), a placeholder it does not fill, so it is "
      "posted as written; it fills $(user)",
      kRunWait))
      << r.bot->output();
  ASSERT_GT(r.sim.follow("Alice"), 0);
  EXPECT_TRUE(r.sim.waitForPostText("Hi Alice, $(usr)!", kRunWait)) << r.bot->output();
}

}  // namespace
}  // namespace sk::e2e
