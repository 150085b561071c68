// An airdrop whose draw the Steem node breaks off part way: a viewer who joins before the draw is
// repeated is turned away, and the node's own record shows every entrant paid once and the
// streamer's wallet short by the announced total, no more.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// "4.00000000" in units of 10^-8, the simulated token's precision.
std::int64_t units(const std::string& quantity) {
  std::string digits;
  for (char c : quantity)
    if (c != '.') digits += c;
  return std::stoll(digits);
}

TEST(AirdropPayout, AJoinBetweenTwoDrawsIsTurnedAwayAndTheTotalHolds) {
  struct Case {
    const char* name;
    json fault;               // what the node does from the second broadcast on
    const char* consoleSays;  // once the first draw has stopped
  } cases[] = {
      {"the node refuses the second transfer",
       {{"failAfter", 1}, {"message", "node is syncing"}},
       "node is syncing"},
      {"the node applies the second transfer but its answer is lost",
       {{"dropAfter", 1}, {"dropAnswers", 1}},
       "ben-steem may have been made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotRun run({}, tokenNodeArgs());
    run.startWithTokens(false);
    for (const std::string v : {"Ann", "Ben", "Cat", "Dan"}) {
      ASSERT_TRUE(run.say(v, "!link " + v + "-steem", v + " has been linked to"))
          << run.bot->output();
    }
    ASSERT_TRUE(run.say("op", "!airdrop start 12", "Airdrop now started for 12 BASED!"));
    for (const std::string v : {"Ann", "Ben", "Cat"}) {
      ASSERT_TRUE(run.say(v, "!airdrop join", "@" + v + " Welcome to the airdrop!"));
    }

    run.sim.control("POST", "/_control/steem/faults", c.fault);
    run.deliver("op", "!airdrop draw");
    ASSERT_TRUE(run.bot->waitForLine(c.consoleSays, kRunWait)) << run.bot->output();

    EXPECT_TRUE(
        run.say("Dan", "!airdrop join", "@Dan The airdrop is being paid out; entries are closed."))
        << run.bot->output();

    run.sim.control("POST", "/_control/steem/faults", json::object());
    ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 4.0 BASED!"))
        << run.bot->output();
    EXPECT_TRUE(
        run.say("Dan", "!airdrop join", "@Dan There is currently no airdrop running!!!!!!!!"));

    json got = run.sim.control("GET", "/_control/steem/transfers");
    std::map<std::string, int> paid;
    std::int64_t sum = 0;
    for (const auto& t : got["transfers"]) {
      ++paid[t["to"].get<std::string>()];
      EXPECT_EQ(t["quantity"], "4.00000000");
      EXPECT_FALSE(t.contains("engineRefused")) << t.dump();
      sum += units(t["quantity"].get<std::string>());
    }
    EXPECT_EQ(paid,
              (std::map<std::string, int>{{"ann-steem", 1}, {"ben-steem", 1}, {"cat-steem", 1}}));
    EXPECT_EQ(sum, units("12.00000000"));
    EXPECT_EQ(got["balance"], "99988.00000000");  // 100000 at the start
  }
}

}  // namespace
}  // namespace sk::e2e
