// Custom commands with settings: who may use them, cooldowns, aliases, counts, costs, and the
// placeholders of their answers; and !cmd set / !cmd show.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/failing_file_env.h"
#include "commands/command_settings_file.h"
#include "../support/fakes.h"
#include "commands/command_settings_chat.h"
#include "commands/command_text.h"
#include "commands/custom_commands.h"
#include "commands/custom_commands_state.h"

namespace sk {
namespace {

using Texts = std::vector<std::string>;

struct CommandFixture {
  test::Fixture fx;
  std::int64_t now = 1'765'000'000'000;  // the wall clock the commands see, in ms

  CommandFixture() {
    fx.services.wallClockMs = [this] { return now; };
    fx.state.settings.enablePoints = true;
    fx.state.commands.set("!discord", "Join us at discord.example, $(user)!");
  }

  // The posts a line brings, from a sender of the given standing.
  Texts say(const std::string& sender, const std::string& text,
            const std::string& roomRole = "Member", bool subscribing = false) {
    fx.chat.clear();
    ChatLine line = ChatLine::make(text, sender);
    line.roomRole = roomRole;
    line.subscribing = subscribing;
    if (holdsStoredCommand(fx.state, line)) answerStoredCommands(fx.state, line, fx.services);
    return fx.chat.posts();
  }
  // An operator's !cmd line, answered.
  Texts op(const std::string& text) {
    fx.chat.clear();
    fx.say(handleCommandEdit, "op", text);
    return fx.chat.posts();
  }
  CommandSettings& settings() { return *fx.state.custom->settings.find("!discord"); }
  void waitSeconds(std::int64_t s) { now += s * 1000; }
};

TEST(CommandSettings, ACommandWithoutSettingsAnswersAsItAlwaysHasAndCounts) {
  CommandFixture f;
  f.fx.state.commands.set("!plain", "No placeholders here: 100% $ (sure)");
  EXPECT_EQ(f.say("Alice", "!plain"), Texts{"@Alice No placeholders here: 100% $ (sure)"});
  EXPECT_EQ(f.say("Alice", "!plain"), Texts{"@Alice No placeholders here: 100% $ (sure)"});
  EXPECT_EQ(f.fx.state.custom->settings.find("!plain")->count, 2);
  EXPECT_EQ(f.fx.state.custom->settings.find("!plain")->level, CommandLevel::everyone);
}

struct LevelCase {
  const char* level;
  std::string sender;
  std::string roomRole;
  bool subscribing;
  bool answers;
};

TEST(CommandSettings, APermissionLevelLetsInItsStandingAndTheOnesAbove) {
  const LevelCase cases[] = {
      {"everyone", "Alice", "Member", false, true},
      {"subscriber", "Alice", "Member", false, false},
      {"subscriber", "Alice", "Member", true, true},
      {"subscriber", "Mo", "Moderator", false, true},
      {"subscriber", "Own", "Owner", false, true},
      {"moderator", "Alice", "Member", true, false},
      {"moderator", "Mo", "Moderator", false, true},
      {"moderator", "Alice", "", false, false},    // the feed did not say
      {"moderator", "op", "Member", false, true},  // an operator (opList) passes every level
      {"operator", "Mo", "Moderator", false, false},
      {"operator", "op", "Member", false, true},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(std::string(c.level) + " " + c.sender + " " + c.roomRole);
    CommandFixture f;
    ASSERT_EQ(f.op(std::string("!cmd set !discord level ") + c.level).size(), 1u);
    const Texts answers = f.say(c.sender, "!discord", c.roomRole, c.subscribing);
    EXPECT_EQ(answers.size(), c.answers ? 1u : 0u);
    EXPECT_EQ(f.settings().count, c.answers ? 1 : 0);  // an attempt below the level is not counted
  }
}

TEST(CommandSettings, CooldownsHoldForEveryoneAndEachViewerAndStartOnlyWhenItAnswers) {
  CommandFixture f;
  f.op("!cmd set !discord cooldown 30 usercooldown 120");
  EXPECT_EQ(f.say("Alice", "!discord").size(), 1u);
  f.waitSeconds(10);
  EXPECT_TRUE(f.say("Bob", "!discord").empty());  // the command's cooldown
  f.waitSeconds(21);
  EXPECT_EQ(f.say("Bob", "!discord").size(), 1u);
  f.waitSeconds(31);
  EXPECT_TRUE(f.say("Alice", "!discord").empty());  // Alice's own cooldown: 62 of 120 s
  EXPECT_EQ(f.say("Carol", "!discord").size(), 1u);
  f.waitSeconds(60);
  EXPECT_EQ(f.say("Alice", "!discord").size(), 1u);
  EXPECT_EQ(f.settings().count, 4);
  // The operator passes; a moderator only when the streamer says so.
  EXPECT_EQ(f.say("op", "!discord").size(), 1u);
  EXPECT_TRUE(f.say("Mo", "!discord", "Moderator").empty());
  f.fx.state.settings.moderatorsSkipCooldowns = true;
  EXPECT_EQ(f.say("Mo", "!discord", "Moderator").size(), 1u);
}

// A crowd asking during a cooldown gets one answer saying so, not one each.
TEST(CommandSettings, TheOnCooldownAnswerIsGivenOncePerCooldownHoweverManyAsk) {
  CommandFixture f;
  f.op("!cmd set !discord cooldown 30 cooldownanswer on");
  f.say("Alice", "!discord");
  f.waitSeconds(5);
  EXPECT_EQ(f.say("Bob", "!discord"), Texts{"@Bob !discord is on cooldown for 25 s"});
  f.waitSeconds(1);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(f.say("viewer" + std::to_string(i), "!discord").empty());
  EXPECT_TRUE(f.say("Bob", "!discord").empty());
  f.waitSeconds(30);
  EXPECT_EQ(f.say("Bob", "!discord").size(), 1u);  // answered, a new cooldown begins
  f.waitSeconds(1);
  EXPECT_EQ(f.say("Carol", "!discord"), Texts{"@Carol !discord is on cooldown for 29 s"});
  EXPECT_TRUE(f.say("Bob", "!discord").empty());
}

// A viewer's own cooldown is theirs: each is told once of it.
TEST(CommandSettings, TheOnCooldownAnswerOfAViewersOwnCooldownIsGivenOncePerViewer) {
  CommandFixture f;
  f.op("!cmd set !discord usercooldown 60 cooldownanswer on");
  f.say("Alice", "!discord");
  f.say("Bob", "!discord");
  f.waitSeconds(10);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice !discord is on cooldown for 50 s"});
  EXPECT_TRUE(f.say("Alice", "!discord").empty());
  EXPECT_EQ(f.say("Bob", "!discord"), Texts{"@Bob !discord is on cooldown for 50 s"});
  EXPECT_EQ(f.say("Carol", "!discord").size(), 1u);
  f.waitSeconds(51);
  EXPECT_EQ(f.say("Alice", "!discord").size(), 1u);
  f.waitSeconds(1);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice !discord is on cooldown for 59 s"});
}

// Viewers who cannot pay are told so once for the crowd: once per cooldown, or per 30 s when the
// command's cooldown is shorter.
TEST(CommandSettings, TheNotEnoughPointsAnswerIsGivenOnceForACrowd) {
  CommandFixture f;
  f.op("!cmd set !discord cost 10");
  EXPECT_EQ(f.say("Bob", "!discord"), Texts{"@Bob You don't have enough Points to use !discord!"});
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(f.say("viewer" + std::to_string(i), "!discord").empty());
  f.waitSeconds(30);
  EXPECT_EQ(f.say("Carol", "!discord"),
            Texts{"@Carol You don't have enough Points to use !discord!"});
  f.op("!cmd set !discord cooldown 120");
  f.waitSeconds(60);
  EXPECT_TRUE(f.say("Bob", "!discord").empty());
  f.waitSeconds(60);
  EXPECT_EQ(f.say("Bob", "!discord").size(), 1u);
}

// A last answer "in the future" (the clock was set back, or the file edited) counts as now: the
// cooldown then holds for its own length, and its on-cooldown answer is given once.
TEST(CommandSettings, ATimeAheadOfTheClockCountsAsNow) {
  CommandFixture f;
  f.op("!cmd set !discord cooldown 10 usercooldown 10 cooldownanswer on");
  f.settings().answeredAtMs = f.now + 24 * 3600 * 1000;
  f.settings().viewersAnsweredAtMs.set("bob", f.now + 24 * 3600 * 1000);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice !discord is on cooldown for 10 s"});
  f.waitSeconds(1);
  EXPECT_TRUE(f.say("Alice", "!discord").empty());
  f.waitSeconds(10);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice Join us at discord.example, Alice!"});
  f.waitSeconds(11);
  EXPECT_EQ(f.say("Bob", "!discord"), Texts{"@Bob Join us at discord.example, Bob!"});
}

TEST(CommandSettings, ACostIsTakenOnlyWhenItAnswersAndAViewerWhoCannotPayStartsNoCooldown) {
  CommandFixture f;
  f.fx.state.points.set("alice", 15);
  f.op("!cmd set !discord cost 10 cooldown 60");
  EXPECT_EQ(f.say("Bob", "!discord"), Texts{"@Bob You don't have enough Points to use !discord!"});
  EXPECT_EQ(f.settings().answeredAtMs, 0);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice Join us at discord.example, Alice!"});
  EXPECT_EQ(*f.fx.state.points.find("alice"), 5);
  EXPECT_EQ(f.fx.dir.read("points.txt"), R"({"alice": 5})");
  // A failed answer takes nothing and starts nothing.
  f.waitSeconds(61);
  f.fx.state.points.set("alice", 15);
  f.fx.chat.failNext = 1;
  EXPECT_THROW(f.say("Alice", "!discord"), PostFailure);
  EXPECT_EQ(*f.fx.state.points.find("alice"), 15);
  EXPECT_EQ(f.settings().count, 1);
  // So does an answer the service refused: it answered nobody.
  f.fx.chat.refuseNext = 1;
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice Join us at discord.example, Alice!"});
  EXPECT_EQ(*f.fx.state.points.find("alice"), 15);
  EXPECT_EQ(f.settings().count, 1);
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice Join us at discord.example, Alice!"});
  EXPECT_EQ(*f.fx.state.points.find("alice"), 5);
  EXPECT_EQ(f.settings().count, 2);
  // With the points system off, nothing is asked or taken.
  f.waitSeconds(61);
  f.fx.state.settings.enablePoints = false;
  EXPECT_EQ(f.say("Bob", "!discord").size(), 1u);
}

// A chat whose delivery reports wait, as the post queue's do under a posting rate.
struct LaterReportsChat : test::RecordingChatSink {
  std::vector<PostDelivered> waiting;
  void sendTracked(const std::string& text, PostDelivered delivered) override {
    sendMessage(text);
    waiting.push_back(std::move(delivered));
  }
  void report(bool taken) {
    if (waiting.empty()) {
      ADD_FAILURE() << "no answer waits for its report";
      return;
    }
    PostDelivered delivered = std::move(waiting.front());
    waiting.erase(waiting.begin());
    delivered(taken);
  }
};

TEST(CommandSettings, AWaitingPaidAnswerHoldsTheCooldownAndCostsOnlyOnceTaken) {
  CommandFixture f;
  LaterReportsChat chat;
  Services services{chat, f.fx.console, f.fx.files, f.fx.random};
  services.wallClockMs = [&f] { return f.now; };
  f.fx.state.points.set("alice", 15);
  f.fx.state.points.set("bob", 15);
  f.op("!cmd set !discord cost 10 cooldown 60");
  const auto say = [&](const std::string& sender) {
    chat.clear();
    const ChatLine line = ChatLine::make("!discord", sender);
    answerStoredCommands(f.fx.state, line, services);
    return chat.posts();
  };
  EXPECT_EQ(say("Alice"), Texts{"@Alice Join us at discord.example, Alice!"});
  EXPECT_EQ(say("Bob"), Texts{});  // the cooldown holds while Alice's answer waits
  chat.report(false);              // refused
  EXPECT_EQ(*f.fx.state.points.find("alice"), 15);
  EXPECT_EQ(f.settings().count, 0);
  EXPECT_EQ(say("Bob"), Texts{"@Bob Join us at discord.example, Bob!"});
  EXPECT_EQ(*f.fx.state.points.find("bob"), 15);  // not yet taken
  chat.report(true);
  EXPECT_EQ(*f.fx.state.points.find("bob"), 5);
  EXPECT_EQ(f.settings().count, 1);
  EXPECT_EQ(f.fx.dir.read("points.txt"), R"({"alice": 15, "bob": 5})");
  EXPECT_EQ(say("Alice"), Texts{});  // Bob's answer started the cooldown
}

TEST(CommandSettings, AnAliasAnswersTheSameCommandSharingItsCooldownAndCount) {
  CommandFixture f;
  f.fx.state.commands.set("!rules", "Be kind");
  EXPECT_EQ(f.op("!cmd set discord alias !dc alias dsc cooldown 30"),
            Texts{"@op Set !discord: level everyone, cooldown 30 s, user cooldown 0 s, cost 0, "
                  "cooldown answer off, aliases !dc !dsc, answered 0 times"});
  EXPECT_EQ(f.say("Alice", "hey !DC"), Texts{"@Alice Join us at discord.example, Alice!"});
  EXPECT_TRUE(f.say("Bob", "!discord").empty());
  // Both names in one line answer once.
  f.waitSeconds(31);
  EXPECT_EQ(f.say("Bob", "!discord !dc").size(), 1u);
  EXPECT_EQ(f.settings().count, 2);
  EXPECT_EQ(f.op("!cmd set !discord alias -!dc"),
            Texts{"@op Set !discord: level everyone, cooldown 30 s, user cooldown 0 s, cost 0, "
                  "cooldown answer off, aliases !dsc, answered 2 times"});
  f.waitSeconds(31);
  EXPECT_TRUE(f.say("Alice", "!dc").empty());
  // A deleted command takes its settings, and its aliases, with it.
  f.op("!cmd del discord");
  EXPECT_EQ(f.fx.state.custom->settings.find("!discord"), nullptr);
  EXPECT_TRUE(f.say("Alice", "!dsc").empty());
}

struct SetCase {
  const char* line;
  const char* answer;
};

TEST(CommandSettings, ABadSettingSaysWhatWasWrongAndChangesNothing) {
  const SetCase cases[] = {
      {"!cmd set !nothing cooldown 5", "@op Could not find a command by that name"},
      {"!cmd show nothing", "@op Could not find a command by that name"},
      {"!cmd set !discord",
       "@op Write !cmd set NAME followed by pairs of a setting and its "
       "value: cooldown, usercooldown, level, alias, cost, cooldownanswer"},
      {"!cmd set !discord cooldown",
       "@op Write !cmd set NAME followed by pairs of a setting and "
       "its value: cooldown, usercooldown, level, alias, cost, "
       "cooldownanswer"},
      {"!cmd set !discord colour red",
       "@op Unknown setting colour: use cooldown, usercooldown, level, alias, cost or "
       "cooldownanswer"},
      {"!cmd set !discord cooldown 10 level admin",
       "@op level must be everyone, subscriber, moderator or operator"},
      {"!cmd set !discord cooldown -1",
       "@op cooldown must be a whole number of seconds from 0 to 604800"},
      {"!cmd set !discord usercooldown 604801",
       "@op usercooldown must be a whole number of seconds from 0 to 604800"},
      {"!cmd set !discord cost lots", "@op cost must be a whole number of points, 0 for none"},
      {"!cmd set !discord cooldownanswer yes", "@op cooldownanswer must be on or off"},
      {"!cmd set !discord alias !rules", "@op !rules already answers as a command"},
      {"!cmd set !discord alias -!dc", "@op !dc is not an alias of !discord"},
      {"!cmd set !discord alias !", "@op alias must be a name such as !dc"},
      // Names are matched anywhere in a line: the bot's own words, and parts of them, are its.
      {"!cmd set !discord alias !points",
       "@op !points is, or is part of, one of the bot's own commands"},
      {"!cmd set !discord alias !cmd", "@op !cmd is, or is part of, one of the bot's own commands"},
      {"!cmd set !discord alias g", "@op !g is, or is part of, one of the bot's own commands"},
      {"!cmd set !discord alias !gifts",
       "@op !gifts is, or is part of, one of the bot's own commands"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.line);
    CommandFixture f;
    f.fx.state.commands.set("!rules", "Be kind");
    EXPECT_EQ(f.op(c.line), Texts{c.answer});
    EXPECT_EQ(f.fx.state.custom->settings.find("!discord"), nullptr);
    EXPECT_EQ(f.fx.dir.read("commandSettings.txt"), "");
  }
}

TEST(CommandSettings, AnAliasOfAnotherCommandIsRefused) {
  CommandFixture f;
  f.fx.state.commands.set("!rules", "Be kind");
  f.op("!cmd set !rules alias !r");
  EXPECT_EQ(f.op("!cmd set !discord alias !r"), Texts{"@op !r already answers as a command"});
  EXPECT_EQ(f.op("!cmd show discord"),
            Texts{"@op !discord: level everyone, cooldown 0 s, user cooldown 0 s, cost 0, "
                  "cooldown answer off, aliases none, answered 0 times"});
}

TEST(CommandSettings, ACommandIsNotAddedUnderAnothersAlias) {
  CommandFixture f;
  f.op("!cmd set !discord alias !dc");
  EXPECT_EQ(f.op("!cmd add dc hello"), Texts{"@op !dc already answers as an alias of !discord"});
  EXPECT_EQ(f.op("!cmd add !dc hello"), Texts{"@op !dc already answers as an alias of !discord"});
  EXPECT_EQ(f.fx.state.commands.find("!dc"), nullptr);
  EXPECT_EQ(f.say("Alice", "!dc"), Texts{"@Alice Join us at discord.example, Alice!"});
}

// A count at its largest stays there: an overflow would save a file the next start refuses.
TEST(CommandSettings, ACountAtItsLargestStaysThereAndTheFileStillReads) {
  CommandFixture f;
  f.op("!cmd set !discord cooldownanswer on");
  f.fx.state.commands.set("!discord", "$(count)");
  f.settings().count = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice 9223372036854775807"});
  EXPECT_EQ(f.settings().count, std::numeric_limits<std::int64_t>::max());
  f.fx.files.flushPendingSaves();
  CommandSettingsTable table;
  std::string problem;
  EXPECT_TRUE(readCommandSettings(f.fx.dir.read("commandSettings.txt"), table, problem)) << problem;
}

// A flood of answers does not write commandSettings.txt once each, nor on the loop's thread: the
// file is written about once a second in the background, and what is pending when the bot's
// files close is written then, every count in it.
TEST(CommandSettings, AFloodOfAnswersWritesTheFileAboutOnceASecondKeepingEveryCount) {
  test::Fixture fx;
  test::FailingFileEnv env;
  fx.state.commands.set("!hi", "Hello $(user)");
  {
    StateFiles files(fx.dir.path().string(), fx.console, env);
    files.load(kCommandSettingsFile, fx.state);
    Services services{fx.chat, fx.console, files, fx.random};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
      const ChatLine line = ChatLine::make("!hi", "viewer" + std::to_string(i % 500));
      answerStoredCommands(fx.state, line, services);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(env.renames.load(), static_cast<int>(seconds) + 2) << seconds << " s";
  }
  EXPECT_EQ(fx.chat.posts().size(), 2000u);
  CommandSettingsTable table;
  std::string problem;
  ASSERT_TRUE(readCommandSettings(fx.dir.read("commandSettings.txt"), table, problem)) << problem;
  EXPECT_EQ(table.find("!hi")->count, 2000);
}

TEST(CommandSettings, CooldownsCountsAndAliasesOutliveARestart) {
  CommandFixture f;
  f.op("!cmd set !discord usercooldown 300 alias !dc level subscriber");
  f.say("Alice", "!discord", "Member", true);
  f.say("Bob", "!dc", "Member", true);
  f.fx.files.flushPendingSaves();

  BotState restarted;
  f.fx.files.load(kCommandSettingsFile, restarted);
  const CommandSettings* kept = restarted.custom->settings.find("!discord");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->count, 2);
  EXPECT_EQ(kept->level, CommandLevel::subscriber);
  EXPECT_EQ(kept->aliases, Texts{"!dc"});
  EXPECT_EQ(kept->viewersAnsweredAtMs.size(), 2u);

  // The restarted bot's table, read back from the file, in place of the one in memory.
  f.fx.state.custom->settings = restarted.custom->settings;
  f.waitSeconds(100);
  EXPECT_TRUE(f.say("Alice", "!discord", "Member", true).empty());
  EXPECT_EQ(f.say("Carol", "!discord", "Member", true).size(), 1u);
}

TEST(CommandSettingsFile, ABrokenOrMisshapenFileSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {R"({"!a": {"cooldown": -5}})",
       R"(the settings of "!a": "cooldown" must be a whole number of 0 or more)"},
      {R"({"!a": {"level": "admin"}})",
       R"(the settings of "!a": "level" must be "everyone", "subscriber", "moderator" or "operator")"},
      {R"({"!a": {"aliases": "!b"}})",
       R"(the settings of "!a": "aliases" must be a list of names in quotes)"},
      {R"({"!a": 3})", R"(the settings of "!a": must be an object of settings)"},
      {R"({"!a": {"cooldownAnswer": 1}})",
       R"(the settings of "!a": "cooldownAnswer" must be true or false)"},
      // A hand edit is held to the bounds chat keeps to.
      {R"({"!a": {"cooldown": 9223372036854775807}})",
       R"(the settings of "!a": "cooldown" must be a whole number of seconds from 0 to 604800)"},
      {R"({"!a": {"userCooldown": 604801}})",
       R"(the settings of "!a": "userCooldown" must be a whole number of seconds from 0 to 604800)"},
      {R"({"!a": {"aliases": [""]}})",
       R"(the settings of "!a": "aliases" must hold lower-case names with a "!", such as "!dc")"},
      {R"({"!a": {"aliases": ["!"]}})",
       R"(the settings of "!a": "aliases" must hold lower-case names with a "!", such as "!dc")"},
      {R"({"!a": {"aliases": ["!DC"]}})",
       R"(the settings of "!a": "aliases" must hold lower-case names with a "!", such as "!dc")"},
  };
  for (const Case& c : cases) {
    CommandSettingsTable table;
    std::string problem;
    EXPECT_FALSE(readCommandSettings(c.text, table, problem)) << c.text;
    EXPECT_EQ(problem, c.problem);
  }
  CommandSettingsTable table;
  std::string problem;
  ASSERT_TRUE(readCommandSettings(R"({"!a": {"count": 3}, "!b": {}})", table, problem)) << problem;
  EXPECT_EQ(table.find("!a")->count, 3);
  EXPECT_EQ(table.find("!b")->cooldownSeconds, 0);
}

// Settings that are there but cannot be read could have kept a command to moderators or to a
// price: until the file is mended, custom commands answer operators only, !cmd set is refused,
// and the file is never replaced (a restart after mending finds the streamer's settings).
TEST(CommandSettingsFile, AnUnreadableFileKeepsCommandsToOperatorsAndIsNotReplaced) {
  const std::string broken = R"({"!discord": {"level": "moderator", "cost": 50})";
  struct Case {
    const char* name;
    std::function<void(test::TempDir&)> make;
  };
  const Case cases[] = {
      {"broken JSON", [&](test::TempDir& dir) { dir.write("commandSettings.txt", broken); }},
      {"a folder in its place",
       [](test::TempDir& dir) {
         std::filesystem::create_directory(dir.path() / "commandSettings.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture f;
    c.make(f.fx.dir);
    f.fx.files.load(kCommandSettingsFile, f.fx.state);
    const std::string console = f.fx.console.text();
    EXPECT_NE(console.find("this stream runs on custom commands that answer only operators"),
              std::string::npos)
        << console;
    EXPECT_TRUE(f.say("Alice", "!discord").empty());
    EXPECT_TRUE(f.say("Mo", "!discord", "Moderator").empty());
    EXPECT_EQ(f.say("op", "!discord"), Texts{"@op Join us at discord.example, op!"});
    EXPECT_EQ(f.op("!cmd set !discord level everyone"),
              Texts{"@op commandSettings.txt could not be read: mend it and restart the bot to "
                    "change settings"});
    if (std::filesystem::is_regular_file(f.fx.dir.path() / "commandSettings.txt"))
      EXPECT_EQ(f.fx.dir.read("commandSettings.txt"), broken);
    else
      EXPECT_TRUE(std::filesystem::is_directory(f.fx.dir.path() / "commandSettings.txt"));
  }
  // A missing file is a stream without settings: every command answers everyone.
  CommandFixture f;
  f.fx.files.load(kCommandSettingsFile, f.fx.state);
  EXPECT_EQ(f.fx.console.text(), "");
  EXPECT_EQ(f.say("Alice", "!discord").size(), 1u);
}

struct TextCase {
  const char* name;
  std::string answer;
  std::string line;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandText : public testing::TestWithParam<TextCase> {};

TEST_P(CommandText, FillsEachPlaceholderForThisUse) {
  CommandFixture f;
  f.fx.state.points.set("zoë", 42);
  f.fx.random.picks = {3};
  const ChatLine line = ChatLine::make(GetParam().line, "Zoë");
  EXPECT_EQ(commandAnswerText(f.fx.state, line, "!hug", GetParam().answer, 7, f.fx.services),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placeholders, CommandText,
    testing::Values(
        TextCase{"user", "Hi $(user)", "!hug", "Hi Zoë"},
        TextCase{"touser", "$(user) hugs $(touser)", "!hug @Émile now", "Zoë hugs Émile"},
        TextCase{"touserWithoutWords", "$(user) hugs $(touser)", "!hug", "Zoë hugs Zoë"},
        TextCase{"numbered", "[$(1)|$(2)|$(9)]", "!hug a  b", "[a|b|]"},
        TextCase{"afterTheCommandAnywhere", "[$(1)] [$(query)]", "well !HUG you  there ",
                 "[you] [you  there]"},
        TextCase{"query", "You said: $(query)", "!hug   all of  you", "You said: all of  you"},
        TextCase{"queryEmpty", "[$(query)]", "!hug", "[]"},
        TextCase{"viewerTypesTheSyntax", "$(user) hugs $(1): $(query)", "!hug $(count) $(points)",
                 "Zoë hugs $(count): $(count) $(points)"},
        TextCase{"count", "used $(count) times", "!hug", "used 7 times"},
        TextCase{"random", "you rolled $(random 1-6)", "!hug", "you rolled 4"},
        TextCase{"randomBackwards", "$(random 6-1)", "!hug", "$(random 6-1)"},
        TextCase{"randomTooWide", "$(random 0-1000000001)", "!hug", "$(random 0-1000000001)"},
        TextCase{"randomSpanOverflows", "$(random -9223372036854775807-9223372036854775807)",
                 "!hug", "$(random -9223372036854775807-9223372036854775807)"},
        TextCase{"points", "$(user) has $(points) $(pointsname)", "!hug", "Zoë has 42 Points"},
        TextCase{"uptimeWithoutPlaylists", "live for $(uptime)", "!hug", "live for offline"},
        TextCase{"unknown", "$(game) $(user", "!hug", "$(game) $(user"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// A placeholder repeated in an answer is worked out once; $(uptime) asks the playlist server at
// most once per short while for all answers, so a flood of them cannot stall the loop.
TEST(CommandSettings, EachPlaceholderIsWorkedOutOncePerAnswerAndTheUptimeKeptAWhile) {
  CommandFixture f;
  test::ScriptedHttp http;
  http.failWith("connection refused");
  f.fx.services.http = &http;
  std::string answer;
  for (int i = 0; i < 200; ++i) answer += "$(uptime)";
  f.fx.state.commands.set("!up", answer + " $(random 1-6) $(random 1-6)");
  f.fx.random.picks = {2};
  const Texts posts = f.say("Alice", "!up");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].substr(posts[0].size() - 4), " 3 3");  // one roll for both
  const std::size_t perAnswer = http.requests.size();
  EXPECT_GE(perAnswer, 1u);
  EXPECT_LE(perAnswer, 2u);  // the master playlist, then its media playlist
  f.waitSeconds(29);
  f.fx.random.picks = {0};
  f.say("Bob", "!up");
  EXPECT_EQ(http.requests.size(), perAnswer);
  f.waitSeconds(2);
  f.fx.random.picks = {0};
  f.say("Bob", "!up");
  EXPECT_EQ(http.requests.size(), 2 * perAnswer);
}

// A viewer's words repeated by an answer make it no longer than the cap: one line, a few posts.
// The reply to !cmd add and !cmd set says so for a command whose answer may be cut.
TEST(CommandSettings, AnAnswerFilledWithAViewersWordsIsCut) {
  CommandFixture f;
  std::string answer;
  for (int i = 0; i < 50; ++i) answer += "$(query)";
  EXPECT_EQ(f.op("!cmd add echo " + answer),
            Texts{"@op Added command !echo (filled, its answer is cut at 400 characters)"});
  EXPECT_EQ(f.op("!cmd add plain Hello there"), Texts{"@op Added command !plain"});
  const Texts posts = f.say("Alice", "!echo " + std::string(200, 'x'));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], "@Alice " + std::string(400, 'x'));
  EXPECT_EQ(f.op("!cmd set echo cooldown 5"),
            Texts{"@op Set !echo: level everyone, cooldown 5 s, user cooldown 0 s, cost 0, "
                  "cooldown answer off, aliases none, answered 1 time (filled, its answer is cut "
                  "at 400 characters)"});
  // An answer longer as written than the cap is the streamer's own: never cut below that.
  const std::string written = std::string(500, 'y') + "$(query)";
  f.fx.state.commands.set("!long", written);
  EXPECT_EQ(f.say("Alice", "!long " + std::string(200, 'x')),
            Texts{"@Alice " + std::string(500, 'y') + std::string(8, 'x')});
}

TEST(CommandSettings, PlaceholdersSwitchedOffArePostedAsWritten) {
  CommandFixture f;
  f.fx.state.settings.commandPlaceholders = false;
  EXPECT_EQ(f.say("Alice", "!discord"), Texts{"@Alice Join us at discord.example, $(user)!"});
}

// Nothing a viewer types makes the bot post a line that starts a command: every answer is
// addressed to its sender.
TEST(CommandSettings, AViewersWordsNeverStartThePost) {
  CommandFixture f;
  f.fx.state.commands.set("!say", "$(query)");
  EXPECT_EQ(f.say("Alice", "!say !gift alice 1000"), Texts{"@Alice !gift alice 1000"});
}

}  // namespace
}  // namespace sk
