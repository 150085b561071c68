// kill -9 in the middle of a stream of saves, again and again: every state file must always parse
// and hold a whole version of its table (never a torn write, never an older version than one seen
// before), and every restart must load all four files.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <set>

#include "bot_run.h"

namespace sk::e2e {
namespace {

constexpr int kKills = 30;
constexpr int kBurst = 48;

// What the files held at the last look; each look must find these or later versions.
struct Seen {
  std::set<std::string> commands;
  int linkNumber = -1;
  size_t tickets = 0;
  std::set<std::string> balances;
};

// Members in file order, which is the table's order.
nlohmann::ordered_json parsed(const WorkDir& dir, const char* name) {
  const std::string text = dir.read(name);
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded()) throw std::runtime_error(std::string(name) + " does not parse: " + text);
  return doc;
}

int numberAfter(const std::string& text, size_t prefix) {
  return std::stoi(text.substr(prefix));
}

void checkFiles(const WorkDir& dir, Seen& seen) {
  // Commands are only ever added, in increasing number, each with its own answer.
  const auto commands = parsed(dir, "commands.txt");
  ASSERT_TRUE(commands.is_object());
  std::set<std::string> names;
  int last = -1;
  for (const auto& [name, answer] : commands.items()) {
    ASSERT_EQ(name.rfind("!c", 0), 0u) << name;
    const int n = numberAfter(name, 2);
    EXPECT_GT(n, last) << "order lost: " << commands.dump();
    last = n;
    EXPECT_EQ(answer, "v" + std::to_string(n));
    names.insert(name);
  }
  for (const auto& name : seen.commands) EXPECT_TRUE(names.count(name)) << name << " was lost";
  seen.commands = names;

  // The link is replaced by ever higher numbers.
  const auto links = parsed(dir, "steemAccounts.txt");
  ASSERT_TRUE(links.is_object() && links.size() == 1 && links.contains("ann")) << links.dump();
  const int link = numberAfter(links["ann"].get<std::string>(), 4);
  EXPECT_GE(link, seen.linkNumber);
  seen.linkNumber = link;

  // Tickets are only ever added.
  const auto giveaway = parsed(dir, "giveaway.txt");
  ASSERT_TRUE(giveaway.is_object()) << giveaway.dump();
  EXPECT_EQ(giveaway["giveaway"], 1);
  EXPECT_EQ(giveaway["ticketPrice"], 1);
  ASSERT_TRUE(giveaway["giveawayEntered"].is_array());
  for (const auto& t : giveaway["giveawayEntered"]) EXPECT_EQ(t, "ann");
  EXPECT_GE(giveaway["giveawayEntered"].size(), seen.tickets);
  seen.tickets = giveaway["giveawayEntered"].size();

  // Balances are whole numbers and never disappear.
  const auto points = parsed(dir, "points.txt");
  ASSERT_TRUE(points.is_object());
  std::set<std::string> keys;
  for (const auto& [key, balance] : points.items()) {
    EXPECT_TRUE(balance.is_number_integer()) << key;
    keys.insert(key);
  }
  for (const auto& key : seen.balances) EXPECT_TRUE(keys.count(key)) << key << " was lost";
  seen.balances = keys;
}

TEST(CrashSafety, KilledMidSaveEveryFileParsesAndNothingGoesBack) {
  // Activity runs every 61 ms, so points.txt is also written from the worker thread.
  BotRun run({{"testing.tickMillis", "1"},
              {"based.enableBased", "true"},
              {"based.activeKey", kTestWif},
              {"based.steemUsername", "botaccount"},
              {"based.autoLinoToBased", "false"}});
  run.startSubscribed();
  run.sim.gift("Ann", "NINJET");
  ASSERT_TRUE(run.bot->waitForLine("Ann received 10000", kRunWait)) << run.bot->output();
  ASSERT_TRUE(run.say("op", "!cmd add c0 v0", "Added command !c0"));
  ASSERT_TRUE(run.say("Ann", "!link acct0", "has been linked to acct0"));
  ASSERT_TRUE(run.say("op", "!giveaway start 1", "Giveaway now started!"));
  ASSERT_TRUE(run.say("Ann", "!buy", "Thank you for buying a ticket!"));

  std::mt19937 rng(12345);
  int next = 1;
  Seen seen;
  int killedWhileBusy = 0, kills = 0;
  for (int kill = 0; kill < kKills; ++kill, ++kills) {
    if (kill > 0) {
      run.start();
      run.waitSubscribed();
      for (const char* loaded :
           {"steem accounts loaded!", "Commands loaded!", "Points loaded!", "Giveaway loaded!"})
        EXPECT_TRUE(run.bot->waitForLine(loaded, kRunWait)) << run.bot->output();
      EXPECT_EQ(run.bot->countLines("unreadable"), 0u) << run.bot->output();
    }
    const size_t postsBefore = run.sim.posts().size();
    for (int i = 0; i < kBurst; ++i, ++next) {
      const std::string n = std::to_string(next);
      switch (i % 4) {
        case 0:
          run.sim.gift("Ann", "LEMON");
          break;
        case 1:
          run.sim.chat("op", "!cmd add c" + n + " v" + n);
          break;
        case 2:
          run.sim.chat("Ann", "!link acct" + n);
          break;
        default:
          run.sim.chat("Ann", "!buy");
          break;
      }
    }
    std::this_thread::sleep_for(Millis(std::uniform_int_distribution<int>(0, 40)(rng)));
    const size_t answered = run.sim.posts().size() - postsBefore;
    run.bot->kill(SIGKILL);
    ASSERT_TRUE(run.bot->waitExit(kRunWait).has_value());
    // A kill after the whole burst was handled proves little; count the others. Three lines
    // of every four are answered.
    if (answered < static_cast<size_t>(kBurst * 3 / 4)) ++killedWhileBusy;
    checkFiles(run.dir, seen);
    if (HasFatalFailure() || HasFailure()) break;
  }
  std::cout << "kills: " << kills << ", of which while busy: " << killedWhileBusy
            << ", commands kept: " << seen.commands.size() << ", tickets kept: " << seen.tickets
            << "\n";
  EXPECT_GE(killedWhileBusy, kKills / 3);

  // The last start agrees with what is on disk, and has removed the temporary files that the
  // kills left behind. The running bot's own save in progress (activity runs every few
  // milliseconds) is not one of those.
  auto countTemps = [&] {
    const std::string ownSave = ".tmp-" + run.processId() + "-";
    size_t temps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
      const std::string name = entry.path().filename().string();
      temps += name.find(".tmp-") != std::string::npos && name.find(ownSave) == std::string::npos;
    }
    return temps;
  };
  // One more, as the last killed bot would have left it.
  run.dir.write("points.txt.tmp-" + run.processId() + "-7-123", "{\"ann\": 1");
  std::cout << "temporary files left by the kills: " << countTemps() - 1 << "\n";
  run.start();
  run.waitSubscribed();
  const auto points = parsed(run.dir, "points.txt");
  EXPECT_TRUE(
      run.say("Ann", "!points",
              "@Ann You have " + std::to_string(points["ann"].get<long long>()) + " Points"))
      << run.bot->output();
  EXPECT_EQ(countTemps(), 0u);
}

}  // namespace
}  // namespace sk::e2e
