// The one way the e2e tests run the bot: in its own folder against its own simulator. Start, wait
// for the subscription, send a line and wait for its answer, restart in the same folder, wait for
// a state file. Waiting is always eventually() with kRunWait (harness.h).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace sk::e2e {

using Overrides = std::map<std::string, std::string>;  // "section.key" -> value

// A published test key (never a real account's) that the simulator's Steem node verifies
// signatures against, given to the simulator with tokenNodeArgs().
inline constexpr const char* kTestWif = "5KQwrPbwdL6PhXujxW37FSSQZ1JiwsST4cqQzDeyXtP79zkvFD3";
inline constexpr const char* kTestPublicKey =
    "STM6MRyAjQq8ud7hVNYcfnVPJqcVpscN5So8BhtHuGYqET5GDW5CV";
inline constexpr const char* kTestBotAccount = "botaccount";
inline std::vector<std::string> tokenNodeArgs() {
  return {"--option", std::string("steemActivePublicKey=") + kTestPublicKey};
}

// The texts of every post the simulator has received, in order.
inline std::vector<std::string> postTexts(Sim& sim) {
  std::vector<std::string> texts;
  for (const SimPost& post : sim.posts()) texts.push_back(post.text);
  return texts;
}

// A post's length as the service counts it: in characters (code points), not bytes.
inline std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

struct BotRun {
  explicit BotRun(const Overrides& overrides = {}, const std::vector<std::string>& simArgs = {})
      : sim(simArgs) {
    configure(overrides);
  }

  // Writes config.ini anew, for settings that name the simulator (its origin) or the folder.
  void configure(const Overrides& overrides) {
    dir.write("config.ini", sampleConfig(sim, overrides));
  }

  // Token rewards on, paying from kTestBotAccount through the simulator's node and engine (the
  // simulator started with tokenNodeArgs()); `links` is steemAccounts.txt. Then starts the bot.
  void startWithTokens(bool autoLinoToBased, const std::string& links = "") {
    configure({{"based.enableBased", "true"},
               {"based.activeKey", kTestWif},
               {"based.steemUsername", kTestBotAccount},
               {"based.autoLinoToBased", autoLinoToBased ? "true" : "false"},
               {"endpoints.steemNode", sim.origin() + "/steem"},
               {"endpoints.steemEngineApi", sim.origin() + "/steem-engine"}});
    if (!links.empty()) dir.write("steemAccounts.txt", links);
    startSubscribed();
  }

  // Starts the bot. One started before is stopped first, and the simulator must have dropped its
  // subscription, so that waitSubscribed sees the new bot's and not the old one's.
  void start() {
    if (bot) {
      bot.reset();
      if (!eventually([&] { return sim.state().value("subscribed", 0) == 0; }))
        throw std::runtime_error("the simulator kept the stopped bot's subscription");
    }
    bot = std::make_unique<Bot>(dir.path());
  }

  // Waits until the simulator has a subscribed feed connection; throws with the bot's output.
  void waitSubscribed(Millis timeout = kRunWait) {
    if (!eventually([&] { return sim.state().value("subscribed", 0) > 0; }, timeout))
      throw std::runtime_error("the bot never subscribed; it said:\n" +
                               (bot ? bot->output() : std::string()));
  }

  void startSubscribed() {
    start();
    waitSubscribed();
  }

  // Sends a chat line (again while no connection is subscribed) until one connection has it.
  void deliver(const std::string& sender, const std::string& text) {
    if (!eventually([&] { return sim.chat(sender, text) > 0; }))
      throw std::runtime_error("no subscribed connection took: " + text);
  }

  size_t postsWith(const std::string& substr) {
    size_t n = 0;
    for (const auto& p : sim.posts()) n += p.text.find(substr) != std::string::npos ? 1 : 0;
    return n;
  }

  // Delivers the line and waits for a post holding awaited.
  bool say(const std::string& sender, const std::string& text, const std::string& awaited) {
    const size_t before = postsWith(awaited);
    deliver(sender, text);
    return eventually([&] { return postsWith(awaited) > before; });
  }

  // Sends a chat line and returns the texts of the posts it brought, once there are `answers`.
  std::vector<std::string> answersTo(const std::string& sender, const std::string& text,
                                     size_t answers = 1) {
    sim.clearPosts();
    sim.chat(sender, text);
    EXPECT_TRUE(sim.waitForPosts(answers, kRunWait)) << text << "\n" << bot->output();
    std::vector<std::string> texts;
    for (const SimPost& post : sim.posts()) texts.push_back(post.text);
    return texts;
  }

  // Lines sent while the bot reconnects can reach a connection it is already leaving; resends each
  // second until the answer is posted.
  bool sayAcrossReconnects(const std::string& sender, const std::string& text,
                           const std::string& awaited) {
    return eventually([&] {
      if (sim.state().value("subscribed", 0) == 0) return false;
      sim.chat(sender, text);
      return sim.waitForPostText(awaited, Millis(1000));
    });
  }

  // Returns once the bot has handled every line delivered before: the feed is read in order and a
  // line is printed only after the one before it was handled, answers and speech included. The
  // marker line holds "!" so that it is never spoken, and starts no command.
  void settle() {
    const std::string text = "settled " + std::to_string(++settles_) + "!";
    deliver("marker", text);
    if (!bot->waitForLine("marker: " + text, kRunWait))
      throw std::runtime_error("the bot never printed the marker line; it said:\n" + bot->output());
  }

  // The running bot's process id as it knows it (the lock file holds it). Under Wine a Windows
  // program has a process id of its own, which only the lock file tells.
  std::string processId() {
    if (!botIsWindowsBuild()) return std::to_string(bot->pid());
    std::string id;
    eventually([&] {
      id = dir.read("streamkeeper.lock");
      return !id.empty() && id.back() == '\n';
    });
    if (!id.empty()) id.pop_back();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    return id;
  }

  // A new bot process in the same folder, as when the streamer starts the program again.
  void restart() { startSubscribed(); }

  // State files are written after the console line or the post that reports the change.
  bool waitForFile(const std::string& name, const std::string& content) {
    return eventually([&] { return dir.read(name) == content; });
  }

  Sim sim;
  WorkDir dir;
  std::unique_ptr<Bot> bot;

 private:
  int settles_ = 0;
};

}  // namespace sk::e2e
