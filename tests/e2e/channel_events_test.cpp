// Follows, subscriptions, hosts, deletions, bans, moderator and chat-mode changes through the real
// bot and the simulator: without an [events] section they change nothing; with it they are
// thanked with the placeholders filled, earn points once per viewer per run, and are printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

// The channel's events as the service sends them, each from a viewer with a lower-case account
// name beside the display name.
std::string element(const std::string& type, const std::string& members) {
  return R"({"id":"1","type":"data","payload":{"data":{"streamMessageReceived":[{"type":")" + type +
         "\"," + members + "}]}}}";
}

std::string from(const std::string& display) {
  std::string account;
  for (char c : display) account += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return R"("subscribing":false,"role":"None","roomRole":"Member","sender":{"id":"u-)" + account +
         R"(","username":")" + account + R"(","displayname":")" + display +
         R"(","avatar":"a","partnerStatus":"NONE"})";
}

struct ChannelFrames {
  static std::string follow(const std::string& who) {
    return element("Follow", R"("id":"f-)" + who + "\"," + from(who));
  }
  static std::string subscription(const std::string& who, int months) {
    return element("Subscription",
                   R"("id":"s1","month":")" + std::to_string(months) + "\"," + from(who));
  }
  static std::string host(const std::string& who, int viewers) {
    return element("Host", R"("id":"h1","viewer":)" + std::to_string(viewers) + "," + from(who));
  }
  static std::string deletion(const std::string& ids) {
    return element("Delete", R"("ids":[)" + ids + "]");
  }
  static std::string ban(const std::string& who) {
    return element("Ban", R"("id":"b1",)" + from(who));
  }
  static std::string moderator(const std::string& who, bool add) {
    return element("Mod",
                   std::string(R"("id":"o1","add":)") + (add ? "true," : "false,") + from(who));
  }
  static std::string chatMode(const std::string& mode) {
    return element("ChatMode", R"("mode":")" + mode + "\"");
  }
};

void sendEveryKind(BotRun& r) {
  using F = ChannelFrames;
  for (const std::string& frame : {F::follow("Alice"), F::subscription("Bob", 3), F::host("Cy", 25),
                                   F::deletion(R"("m1","m2")"), F::ban("Dan"),
                                   F::moderator("Eve", true), F::chatMode("FollowOnly")})
    ASSERT_GT(r.sim.rawFrame(frame), 0);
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
  ASSERT_GT(r.sim.rawFrame(ChannelFrames::follow("Alice")), 0);
  r.settle();
  EXPECT_EQ(r.bot->countLines("Alice followed again"), 1u) << r.bot->output();
  EXPECT_EQ(r.bot->countLines("Alice received 50 for following"), 1u);
  EXPECT_TRUE(r.sim.posts().empty());
  EXPECT_EQ(r.dir.read("points.txt"), R"({"quenwick": 100, "alice": 50, "bob": 500})");
  EXPECT_EQ(r.answersTo("Alice", "!points"), Texts{"@Alice You have 50 Points"});
}

// A name is the viewer's to choose: it goes into the post as text, escaped by the JSON writer,
// and onto the console made safe; a placeholder in it is not filled.
TEST(ChannelEvents, AViewersNameIsPostedAsWrittenAndPrintedSafely) {
  BotRun r(Overrides{{"events.followMessage", "Welcome $(user)!"}});
  r.startSubscribed();
  const std::string name = R"(<b>\"Zoë\"</b> $(user) \u001b[2J)";
  ASSERT_GT(r.sim.rawFrame(ChannelFrames::follow(name)), 0);
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.sim.posts().at(0).text, "Welcome <b>\"Zoë\"</b> $(user) \x1b[2J!");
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
  ASSERT_GT(r.sim.rawFrame(ChannelFrames::follow("Alice")), 0);
  EXPECT_TRUE(r.sim.waitForPostText("Hi Alice, $(usr)!", kRunWait)) << r.bot->output();
}

}  // namespace
}  // namespace sk::e2e
