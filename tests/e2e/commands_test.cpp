// Chat commands through the real bot and the simulator: a custom command that survives a restart,
// !help after adds and deletes, !uptime from the simulator's live playlists, and the timed message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Texts = std::vector<std::string>;

TEST(Commands, AddedCommandAnswersAfterRestart) {
  BotRun r;
  r.startSubscribed();
  EXPECT_EQ(r.answersTo("op", "!cmd add hello Hi there,  friend"),
            Texts{"@op Added command !hello"});
  EXPECT_TRUE(r.waitForFile("commands.txt", R"({"!hello": "Hi there,  friend"})"))
      << r.dir.read("commands.txt");
  EXPECT_EQ(r.answersTo("Viewer", "!cmd add sneaky x"), Texts{"@Viewer You are not an OP!"});

  r.restart();
  EXPECT_EQ(r.answersTo("Viewer", "so !HELLO everyone"), Texts{"@Viewer Hi there,  friend"});
}

TEST(Commands, HelpFollowsAddsAndDeletes) {
  BotRun r;
  r.startSubscribed();
  EXPECT_EQ(r.answersTo("Viewer", "!help"), Texts{"Commands are: !pepes, !uptime, "});
  EXPECT_EQ(r.answersTo("op", "!cmd add one 1"), Texts{"@op Added command !one"});
  // The new name is on the line that adds it, so it answers at once.
  EXPECT_EQ(r.answersTo("op", "!cmd add !Two 2", 2), (Texts{"@op Added command!two", "@op 2"}));
  EXPECT_EQ(r.answersTo("op", "!cmd add three 3"), Texts{"@op Added command !three"});
  EXPECT_EQ(r.answersTo("op", "!cmd del one"), Texts{"@op Deleted command !one"});
  EXPECT_EQ(r.answersTo("op", "!cmd del one"),
            Texts{"@op Could not find a command by that name to delete"});
  EXPECT_EQ(r.answersTo("Viewer", "!help"), Texts{"Commands are: !pepes, !uptime, !two, !three"});
  EXPECT_EQ(r.answersTo("Viewer", "!pepes"), Texts{r.sim.origin() + "/pepes.html"});
}

TEST(Commands, UptimeFromTheLivePlaylists) {
  BotRun r;
  r.startSubscribed();
  struct Case {
    json settings;
    const char* answer;
  };
  const Case cases[] = {
      {{{"segment", 2250}, {"online", true}}, "Stream has been online for 1.2 hours"},
      {{{"segment", 1800}, {"crlf", true}, {"redirect", true}, {"trailingBreak", false}},
       "Stream has been online for 60.0 minutes"},
      {{{"segment", 2070}, {"crlf", false}, {"redirect", false}, {"trailingBreak", true}},
       "Stream has been online for 1.1 hours"},
      {{{"garbledMedia", true}}, "Stream is offline!"},
      {{{"garbledMedia", false}, {"garbled", true}}, "Stream is offline!"},
      {{{"garbled", false}, {"online", false}}, "Stream is offline!"},
  };
  for (const auto& c : cases) {
    r.sim.uptime(c.settings);
    EXPECT_EQ(r.answersTo("Viewer", "!uptime"), Texts{c.answer}) << c.settings.dump();
  }
}

size_t countOf(const Texts& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(Commands, TimedMessageRepeatsAndUsageDoesNotRepeatItself) {
  BotRun r(std::map<std::string, std::string>{
      {"testing.tickMillis", "5"}});  // 61 ticks of 5 ms to a one-minute interval
  r.startSubscribed();
  const Texts set = r.answersTo("op", "!timedmsg 1 Follow the stream!  Thanks");
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.front(), "@op Timed message set!");
  ASSERT_TRUE(r.sim.waitForPosts(3, kRunWait)) << r.bot->output();
  Texts texts;
  for (const SimPost& post : r.sim.posts()) texts.push_back(post.text);
  EXPECT_GE(countOf(texts, "Follow the stream!  Thanks"), 2u);

  // The usage answer holds "!timedmessage"; coming back through the feed it must not answer again.
  const std::string usage = "@op !timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]";
  r.sim.clearPosts();
  r.sim.chat("op", "!timedmsg ten Hello");
  ASSERT_TRUE(r.sim.waitForPostText(usage, kRunWait)) << r.bot->output();
  ASSERT_TRUE(r.bot->waitForLine(std::string(kSimBotName) + ": " + usage, kRunWait))
      << r.bot->output();
  r.settle();
  // The timer has fired since the refused change.
  const auto timedAfterUsage = [&] {
    texts.clear();
    for (const SimPost& post : r.sim.posts()) texts.push_back(post.text);
    const auto at = std::find(texts.begin(), texts.end(), usage);
    return std::find(at, texts.end(), "Follow the stream!  Thanks") != texts.end();
  };
  ASSERT_TRUE(eventually(timedAfterUsage)) << r.bot->output();
  EXPECT_EQ(countOf(texts, usage), 1u);
  EXPECT_GE(countOf(texts, "Follow the stream!  Thanks"), 1u);  // the earlier message stays
  EXPECT_EQ(countOf(texts, "Hello"), 0u);
}

}  // namespace
}  // namespace sk::e2e

namespace sk::e2e {
namespace {

// A moderator's line, as the service marks it.
void sayAsModerator(BotRun& r, const std::string& sender, const std::string& text) {
  r.sim.control("POST", "/_control/chat",
                {{"sender", sender}, {"text", text}, {"roomRole", "Moderator"}});
}

// One command with every setting, end to end: the level by the feed's room role, an alias, the
// cost, the cooldowns with their answer, the placeholders; then a restart keeps its count and
// its cooldowns.
TEST(CommandSettings, ACommandWithEverySettingAnswersByItsRulesAcrossARestart) {
  BotRun r(Overrides{{"extras.pointsPerMinute", "0"}});
  r.startSubscribed();
  // Named without their "!", so that these lines do not hold the command and answer it.
  ASSERT_TRUE(r.say("op", "!cmd add hug $(user) hugs $(touser) (hug number $(count))",
                    "Added command !hug"));
  ASSERT_TRUE(r.say("op",
                    "!cmd set hug level moderator alias cuddle cost 5 usercooldown 600 "
                    "cooldownanswer on",
                    "Set !hug: level moderator"));
  ASSERT_TRUE(r.say("op", "!gift mo 12", "mo now has 12"));

  // Below the level: nothing, and nothing counted.
  r.sim.clearPosts();
  r.deliver("Alice", "!hug bob");
  r.settle();
  EXPECT_TRUE(r.sim.posts().empty());

  r.sim.clearPosts();
  sayAsModerator(r, "Mo", "!cuddle @Bob");
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.sim.posts().at(0).text, "@Mo Mo hugs Bob (hug number 1)");
  EXPECT_TRUE(r.waitForFile("points.txt", R"({"quenwick": 100, "mo": 7})"))
      << r.dir.read("points.txt");

  // Mo's own cooldown holds, told once.
  r.sim.clearPosts();
  sayAsModerator(r, "Mo", "!hug Carol");
  sayAsModerator(r, "Mo", "!hug Carol");
  r.settle();
  ASSERT_EQ(r.sim.posts().size(), 1u);
  EXPECT_EQ(r.sim.posts().at(0).text.rfind("@Mo !hug is on cooldown for ", 0), 0u)
      << r.sim.posts().at(0).text;

  // After a restart the count goes on and Mo's cooldown still holds.
  r.restart();
  r.sim.clearPosts();
  sayAsModerator(r, "Mo", "!hug Carol");
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.sim.posts().at(0).text.rfind("@Mo !hug is on cooldown for ", 0), 0u);
  ASSERT_TRUE(r.say("op", "!gift eve 5", "eve now has 5"));
  r.sim.clearPosts();
  sayAsModerator(r, "Eve", "!hug");
  ASSERT_TRUE(r.sim.waitForPosts(1, kRunWait)) << r.bot->output();
  EXPECT_EQ(r.sim.posts().at(0).text, "@Eve Eve hugs Eve (hug number 2)");
}

}  // namespace
}  // namespace sk::e2e
