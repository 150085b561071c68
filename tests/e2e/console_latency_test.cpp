// The streamer reads the chat on the console: a line shows there before the work it causes, however
// long the service takes to answer that work.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bot_run.h"

namespace sk::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Millis kShownWithin{200};
constexpr int kPostDelayMs = 3000;

TEST(ConsoleLatency, ALineShowsBeforeTheSlowAnswerItCausesIsBack) {
  struct Case {
    const char* text;
    std::size_t posts;  // the posts the line causes
  };
  const Case cases[] = {
      {"!pepes", 1},              // a post
      {"!uptime", 1},             // a playlist request, then a post
      {"hello !pepes !help", 2},  // two posts
  };
  BotRun run;
  run.startSubscribed();
  run.sim.uptime({{"online", false}});
  run.sim.faults({{"postDelayMs", kPostDelayMs}});
  const std::string echoed = std::string(kSimBotName) + ": ";
  std::size_t answers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = std::string("Viewer: ") + c.text;
    const auto sent = Clock::now();
    run.deliver("Viewer", c.text);
    ASSERT_TRUE(run.bot->waitForLine(shown, kRunWait)) << run.bot->output();
    const auto waited = Clock::now() - sent;
    EXPECT_LT(waited, kShownWithin) << std::chrono::duration_cast<Millis>(waited).count() << " ms\n"
                                    << run.bot->output();
    // The answers still come; their echoes through the feed show that the bot is free again.
    answers += c.posts;
    ASSERT_TRUE(run.bot->waitForLineCount(echoed, answers, kRunWait)) << run.bot->output();
  }
}

}  // namespace
}  // namespace sk::e2e
