// The bot in its own folder against its own simulator: start, wait for the subscription, send a
// line and wait for its answer, restart in the same folder, wait for a state file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace sk::e2e {

inline constexpr Millis kRunWait{15000};

using Overrides = std::map<std::string, std::string>;  // "section.key" -> value

// Polls until the condition holds or the time runs out.
inline bool eventually(const std::function<bool()>& condition, Millis timeout = kRunWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis(20));
  }
}

struct BotRun {
  explicit BotRun(const Overrides& overrides = {}, const std::vector<std::string>& simArgs = {})
      : sim(simArgs) {
    dir.write("config.ini", sampleConfig(sim, overrides));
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

  // A new bot process in the same folder, as when the streamer starts the program again.
  void restart() { startSubscribed(); }

  // State files are written after the console line or the post that reports the change.
  bool waitForFile(const std::string& name, const std::string& content) {
    return eventually([&] { return dir.read(name) == content; });
  }

  Sim sim;
  WorkDir dir;
  std::unique_ptr<Bot> bot;
};

}  // namespace sk::e2e
