// Faults injected by the simulator while the real bot runs: a feed that keeps closing or refusing,
// chat posts refused, unreadable or slow, a playlist server that is gone, a Steem node failing
// part way through an airdrop, and state files that cannot be replaced. The bot must stay up,
// say what failed, and lose nothing it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "bot_run.h"

namespace sk::e2e {
namespace {

TEST(FeedFaults, ClosingEveryFewFramesAndRefusingLosesNoDeliveredLine) {
  BotRun run;
  run.sim.faults({{"echo", false}});
  run.startSubscribed();
  run.sim.faults({{"closeAfterFrames", 3}});
  constexpr int kLines = 36;
  for (int i = 0; i < kLines; ++i) {
    // Half way the feed is also cut and refused for a while: the bot backs off and returns.
    if (i == kLines / 2) run.sim.faults({{"refuseForMs", 1500}, {"dropFeed", true}});
    run.deliver("Viewer" + std::to_string(i), "!points");
    std::this_thread::sleep_for(Millis(5));
  }
  ASSERT_TRUE(eventually([&] { return run.postsWith("You have no Points") >= kLines; }))
      << run.bot->output();
  run.settle();  // a line answered twice would have been by now

  std::multiset<std::string> answers;
  for (const auto& p : run.sim.posts()) answers.insert(p.text);
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(answers.count("@Viewer" + std::to_string(i) + " You have no Points"), 1u) << i;
  }
  EXPECT_EQ(answers.size(), static_cast<size_t>(kLines));
  EXPECT_GE(run.bot->countLines("Creating connection"), static_cast<size_t>(kLines / 3));
  EXPECT_GE(run.sim.state().value("connectionsRefused", 0), 1) << "the refusal never happened";
  EXPECT_TRUE(run.bot->running());
}

TEST(PostFaults, RefusedUnreadableAndSlowAnswersLeaveTheBotPosting) {
  BotRun run;
  run.startSubscribed();
  struct Case {
    json faults;
    std::string consoleLine;
    size_t timesShown;  // for three posts in a row
  };
  const Case cases[] = {
      // Refusals count as sent and are shown once a minute per refusal.
      {{{"postStatus", 500}}, "Chat post refused by the service: 500 simulated failure", 1},
      {{{"postStatus", 401}}, "Chat post refused by the service: 401 simulated failure", 1},
      // An answer that is not JSON is a failed post, shown each time by the command stage.
      {{{"postStatus", 0}, {"postNonJson", true}},
       "Chat post failed: the service answered 200 with a body that is not JSON",
       3},
  };
  for (const Case& c : cases) {
    run.sim.faults(c.faults);
    run.sim.clearPosts();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(run.say("Viewer", "!pepes", "pepes.html")) << run.bot->output();
      ASSERT_TRUE(eventually([&] {
        return run.bot->countLines(c.consoleLine) >= std::min<size_t>(i + 1, c.timesShown);
      })) << c.faults.dump()
          << "\n"
          << run.bot->output();
    }
    run.settle();
    EXPECT_EQ(run.bot->countLines(c.consoleLine), c.timesShown) << run.bot->output();
    EXPECT_EQ(run.postsWith("pepes.html"), 3u);
  }
  for (const auto& line : run.bot->lines())
    EXPECT_EQ(line.find(kSimAuthKey), std::string::npos) << line;

  // A slow service holds the loop; the lines that arrive meanwhile are answered afterwards, in
  // order. (A service that never answers meets the 20 s limit of the HTTP client, which its unit
  // tests cover.)
  run.sim.faults({{"postNonJson", false}, {"postDelayMs", 2500}});
  run.sim.clearPosts();
  run.deliver("Slow", "!pepes");
  for (int i = 0; i < 3; ++i) run.deliver("Viewer" + std::to_string(i), "!points");
  run.sim.faults({{"postDelayMs", 0}});
  ASSERT_TRUE(run.sim.waitForPosts(4, kRunWait)) << run.bot->output();
  std::vector<std::string> texts;
  for (const auto& p : run.sim.posts()) {
    texts.push_back(p.text);
    EXPECT_TRUE(p.valid) << ::testing::PrintToString(p.problems);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       run.sim.origin() + "/pepes.html", "@Viewer0 You have no Points",
                       "@Viewer1 You have no Points", "@Viewer2 You have no Points"}));
  EXPECT_TRUE(run.bot->running());
}

TEST(PlaylistFaults, APlaylistServerThatIsGoneMeansOffline) {
  std::string goneOrigin;
  {
    Sim gone;
    goneOrigin = gone.origin();
  }
  BotRun run(Overrides{{"endpoints.livePlaylistBase", goneOrigin}});
  run.startSubscribed();
  EXPECT_TRUE(run.say("Viewer", "!uptime", "Stream is offline!")) << run.bot->output();
  EXPECT_TRUE(run.say("Viewer", "!pepes", "pepes.html"));
}

TEST(SteemFaults, DrawsFailingAtDifferentPointsPayEachEntrantOnce) {
  BotRun run({}, tokenNodeArgs());
  run.startWithTokens(false);
  const std::vector<std::string> viewers = {"Ann", "Ben", "Cat", "Dan", "Eve"};
  for (const auto& v : viewers) ASSERT_TRUE(run.say(v, "!link " + v + "acct", "has been linked"));
  ASSERT_TRUE(run.say("op", "!airdrop start 20", "Airdrop now started for 20 BASED!"));
  for (const auto& v : viewers)
    ASSERT_TRUE(run.say(v, "!airdrop join", "@" + v + " Welcome to the airdrop!"));

  struct Failure {
    json steemFaults;
    size_t paidAfter;  // transfers made in all by then
  };
  const Failure failures[] = {
      {{{"failBroadcasts", 1}, {"message", "node down for upgrade"}}, 0},
      {{{"failAfter", 1}, {"message", "node down for upgrade"}}, 1},
      {{{"failAfter", 2}, {"message", "node down for upgrade"}}, 3},
  };
  auto transfers = [&] { return run.sim.control("GET", "/_control/steem/transfers")["transfers"]; };
  size_t shown = 0;
  for (const Failure& f : failures) {
    run.sim.control("POST", "/_control/steem/faults", f.steemFaults);
    run.deliver("op", "!airdrop draw");
    ASSERT_TRUE(run.bot->waitForLineCount("node down for upgrade", ++shown, kRunWait))
        << run.bot->output();
    EXPECT_EQ(transfers().size(), f.paidAfter) << f.steemFaults.dump();
  }
  run.sim.control("POST", "/_control/steem/faults", json::object());
  ASSERT_TRUE(run.say("op", "!airdrop draw", "Everyone has just been given 4.0 BASED!"))
      << run.bot->output();

  std::multiset<std::string> paid;
  for (const auto& t : transfers()) {
    paid.insert(t["to"].get<std::string>());
    EXPECT_EQ(t["quantity"], "4.00000000");
  }
  EXPECT_EQ(paid,
            (std::multiset<std::string>{"annacct", "benacct", "catacct", "danacct", "eveacct"}));
  EXPECT_EQ(run.postsWith("Everyone has just been given"), 1u);
}

// Root ignores file modes, so a folder that refuses writes is made by putting a directory where
// each state file goes: the new file can then never be renamed over it.
TEST(StateFileFaults, FailedSavesKeepEveryChangeForTheNextSave) {
  namespace fs = std::filesystem;
  BotRun run;
  run.startSubscribed();
  run.sim.gift("Ann", "DIAMOND");
  ASSERT_TRUE(run.bot->waitForLine("Ann received 100 for donating a DIAMOND", kRunWait));
  ASSERT_TRUE(run.say("op", "!cmd add hi Hello", "Added command !hi"));
  ASSERT_TRUE(run.say("op", "!giveaway start 5", "Giveaway now started! Tickets are 5 each."));
  ASSERT_TRUE(
      eventually([&] { return run.dir.read("points.txt").find("ann") != std::string::npos; }));

  const char* files[] = {"points.txt", "commands.txt", "giveaway.txt"};
  for (const char* name : files) {
    fs::remove(run.dir.path() / name);
    fs::create_directory(run.dir.path() / name);
  }
  run.sim.gift("Ben", "LEMON");
  EXPECT_TRUE(run.bot->waitForLine("Could not save points", kRunWait)) << run.bot->output();
  EXPECT_TRUE(run.say("op", "!cmd add bye Bye", "Added command !bye"));
  EXPECT_TRUE(run.bot->waitForLine("Could not save commands", kRunWait)) << run.bot->output();
  EXPECT_TRUE(run.say("Ann", "!buy", "@Ann Thank you for buying a ticket! There are currently 1"));
  EXPECT_TRUE(run.bot->waitForLine("Could not save giveaway.txt: ", kRunWait)) << run.bot->output();

  // Memory kept every change.
  EXPECT_TRUE(run.say("Ben", "!points", "@Ben You have 10 Points"));
  EXPECT_TRUE(run.say("Ann", "!points", "@Ann You have 95 Points"));
  EXPECT_TRUE(run.say("Viewer", "!bye", "@Viewer Bye"));
  EXPECT_TRUE(run.bot->running());

  // Writable again: the next save of each file writes everything.
  for (const char* name : files) fs::remove(run.dir.path() / name);
  run.sim.gift("Cat", "LEMON");
  ASSERT_TRUE(run.say("op", "!cmd add third 3", "Added command !third"));
  ASSERT_TRUE(run.say("Ann", "!buy", "There are currently 2 tickets."));
  EXPECT_TRUE(eventually([&] {
    return run.dir.read("points.txt") == R"({"quenwick": 100, "ann": 90, "ben": 10, "cat": 10})";
  })) << run.dir.read("points.txt");
  EXPECT_EQ(run.dir.read("commands.txt"), R"({"!hi": "Hello", "!bye": "Bye", "!third": "3"})");
  EXPECT_EQ(run.dir.read("giveaway.txt"),
            R"({"giveaway": 1, "ticketPrice": 5, "giveawayEntered": ["ann", "ann"]})");
  // No temporary file was left behind by the failed saves.
  for (const auto& entry : fs::directory_iterator(run.dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace sk::e2e
