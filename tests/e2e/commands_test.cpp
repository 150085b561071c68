// Chat commands through the real bot and the simulator: a custom command that survives a restart,
// !help after adds and deletes, !uptime from the simulator's live playlists, and the timed message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace sk::e2e {
namespace {

constexpr Millis kWait{15000};
using Texts = std::vector<std::string>;

struct Running {
  Sim sim;
  WorkDir dir;
  std::unique_ptr<Bot> bot;

  explicit Running(const std::map<std::string, std::string>& overrides = {}) {
    dir.write("config.ini", sampleConfig(sim, overrides));
  }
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
  Texts say(const std::string& sender, const std::string& text, size_t answers = 1) {
    sim.clearPosts();
    sim.chat(sender, text);
    EXPECT_TRUE(sim.waitForPosts(answers, kWait)) << text << "\n" << bot->output();
    Texts texts;
    for (const SimPost& post : sim.posts()) texts.push_back(post.text);
    return texts;
  }
  bool waitForFile(const std::string& name, const std::string& content) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (dir.read(name) == content) return true;
      std::this_thread::sleep_for(Millis(20));
    }
    return false;
  }
};

TEST(Commands, AddedCommandAnswersAfterRestart) {
  Running r;
  r.start();
  EXPECT_EQ(r.say("op", "!cmd add hello Hi there,  friend"), Texts{"@op Added command !hello"});
  EXPECT_TRUE(r.waitForFile("commands.txt", R"({"!hello": "Hi there,  friend"})"))
      << r.dir.read("commands.txt");
  EXPECT_EQ(r.say("Viewer", "!cmd add sneaky x"), Texts{"@Viewer You are not an OP!"});

  r.restart();
  EXPECT_EQ(r.say("Viewer", "so !HELLO everyone"), Texts{"@Viewer Hi there,  friend"});
}

TEST(Commands, HelpFollowsAddsAndDeletes) {
  Running r;
  r.start();
  EXPECT_EQ(r.say("Viewer", "!help"), Texts{"Commands are: !pepes, !uptime, "});
  EXPECT_EQ(r.say("op", "!cmd add one 1"), Texts{"@op Added command !one"});
  // The new name is on the line that adds it, so it answers at once.
  EXPECT_EQ(r.say("op", "!cmd add !Two 2", 2), (Texts{"@op Added command!two", "@op 2"}));
  EXPECT_EQ(r.say("op", "!cmd add three 3"), Texts{"@op Added command !three"});
  EXPECT_EQ(r.say("op", "!cmd del one"), Texts{"@op Deleted command !one"});
  EXPECT_EQ(r.say("op", "!cmd del one"),
            Texts{"@op Could not find a command by that name to delete"});
  EXPECT_EQ(r.say("Viewer", "!help"), Texts{"Commands are: !pepes, !uptime, !two, !three"});
  EXPECT_EQ(r.say("Viewer", "!pepes"), Texts{r.sim.origin() + "/pepes.html"});
}

TEST(Commands, UptimeFromTheLivePlaylists) {
  Running r;
  r.start();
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
    EXPECT_EQ(r.say("Viewer", "!uptime"), Texts{c.answer}) << c.settings.dump();
  }
}

size_t countOf(const Texts& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(Commands, TimedMessageRepeatsAndUsageDoesNotRepeatItself) {
  Running r(std::map<std::string, std::string>{
      {"testing.tickMillis", "5"}});  // 61 ticks of 5 ms to a one-minute interval
  r.start();
  const Texts set = r.say("op", "!timedmsg 1 Follow the stream!  Thanks");
  ASSERT_FALSE(set.empty());
  EXPECT_EQ(set.front(), "@op Timed message set!");
  ASSERT_TRUE(r.sim.waitForPosts(3, kWait)) << r.bot->output();
  Texts texts;
  for (const SimPost& post : r.sim.posts()) texts.push_back(post.text);
  EXPECT_GE(countOf(texts, "Follow the stream!  Thanks"), 2u);

  // The usage answer holds "!timedmessage"; coming back through the feed it must not answer again.
  const std::string usage = "@op !timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]";
  r.sim.clearPosts();
  r.sim.chat("op", "!timedmsg ten Hello");
  ASSERT_TRUE(r.sim.waitForPostText(usage, kWait)) << r.bot->output();
  std::this_thread::sleep_for(Millis(1500));
  texts.clear();
  for (const SimPost& post : r.sim.posts()) texts.push_back(post.text);
  EXPECT_EQ(countOf(texts, usage), 1u);
  EXPECT_GE(countOf(texts, "Follow the stream!  Thanks"), 1u);  // the earlier message stays
  EXPECT_EQ(countOf(texts, "Hello"), 0u);
}

}  // namespace
}  // namespace sk::e2e
