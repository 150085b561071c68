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
