#include "core/state_files.h"

#include <gtest/gtest.h>

#include "util/utf16_win.h"
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "app/state_file_list.h"
#include "commands/command_settings_file.h"
#include "commands/commands_file.h"
#include "commands/custom_commands_state.h"
#include "core/bot_state.h"
#include "core/points_file.h"
#include "events/followers_file.h"
#include "points/giveaway_file.h"
#include "support/deadline.h"
#include "support/failing_file_env.h"
#include "support/fakes.h"
#include "timers/timers_file.h"
#include "tokens/steem_accounts_file.h"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::CapturingConsole;

using test::TempDir;

// A table of cases with a row per state file, in the order of the state-file list. A file listed
// there without a row here fails the test that asks for the rows (and StateFileTables below), so a
// new state file is covered by these tests once it is listed and given its rows.
template <typename Kind>
std::vector<Kind> rowForEveryStateFile(const std::vector<Kind>& rows) {
  std::vector<Kind> ordered;
  for (const ListedStateFile& listed : stateFileList()) {
    const std::string name = listed.kind->name;
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const Kind& row) { return std::string(row.file) == name; });
    if (it == rows.end()) {
      ADD_FAILURE() << name << " is in the state-file list but has no row in this table";
      continue;
    }
    ordered.push_back(*it);
  }
  return ordered;
}

// The names a table has rows for, sorted, each as often as it has rows.
template <typename Kind>
std::vector<std::string> rowNames(const std::vector<Kind>& rows) {
  std::vector<std::string> names;
  for (const Kind& row : rows) names.push_back(row.file);
  std::sort(names.begin(), names.end());
  return names;
}

// The standing warning that follows the lines of a file that did not load.
void expectUnreadableWarning(const std::string& line, const std::string& file,
                             const std::string& reasonStart) {
  const std::string start = file + " could not be read: " + reasonStart;
  const std::string end = " until the file is mended and the bot restarted";
  EXPECT_EQ(line.rfind(start, 0), 0u) << line;
  EXPECT_TRUE(line.size() > end.size() &&
              line.compare(line.size() - end.size(), end.size(), end) == 0)
      << line;
}

std::vector<std::pair<std::string, std::int64_t>> ledgerOf(const BotState& state) {
  return {state.points.begin(), state.points.end()};
}

// Puts something in every table so that a load visibly replaces it.
void fillWithLeftovers(BotState& state) {
  state.commands.set("!old", "old");
  state.points.set("old", 1);
  state.steemAccounts.set("old", "old");
  state.giveaway.running = true;
  state.giveaway.ticketPrice = 9;
  state.giveaway.entered = {"old"};
  state.timers->list.push_back(Timer{"old", 1, 0, true, {"old"}});
  state.custom->settings.set("!old", {}).count = 1;
  state.followers.set("old", 1);
}

struct FileKind {
  const char* file;
  const StateFileKind* kind;
  const char* loadedLine;
  const char* failedLine;
  std::string valid;
  std::function<void(const BotState&)> expectValid;
  std::function<void(const BotState&)> expectDefault;
  std::vector<std::string> unreadable;  // wrong shapes and broken text
  bool quietWhenMissing = false;        // no line at all for a missing file
  // There but unreadable, the file is held back instead of running on the default: custom
  // commands answer only operators (commandSettingsUnreadable) and no save of the run replaces it
  // (SaveKind::heldBackWhenUnreadable). Only commandSettings.txt, whose default, no settings,
  // would let a command kept to moderators or to a price answer everyone for free.
  bool heldBackWhenUnreadable = false;
};

std::vector<FileKind> fileKindRows() {
  std::vector<std::string> broken = {
      "", "not json", "{\"a\": 1", "{\"\xFF\": \"x\"}", "{\"a\": \"\\ud800\"}", "{} {}"};
  auto with = [&](std::vector<std::string> shapes) {
    shapes.insert(shapes.end(), broken.begin(), broken.end());
    return shapes;
  };
  return {
      {"commands.txt", &kCommandsFile, "Commands loaded!", "Could not find existing commands",
       R"({"!hi": "Hello \u00e9", "!bye": "Bye"})",
       [](const BotState& s) {
         ASSERT_EQ(s.commands.size(), 2u);
         EXPECT_EQ(s.commands.entries()[0].first, "!hi");
         EXPECT_EQ(*s.commands.find("!hi"), "Hello \xC3\xA9");
         EXPECT_EQ(s.commands.entries()[1].first, "!bye");
       },
       [](const BotState& s) { EXPECT_TRUE(s.commands.empty()); },
       with({"[]", R"({"!hi": 5})", R"({"!hi": ["x"]})", R"({"!hi": null})", R"("!hi")"})},
      {"points.txt", &kPointsFile, "Points loaded!", "Could not find existing points",
       R"({"zed": 5, "amy": -3, "max": 9223372036854775807})",
       [](const BotState& s) {
         EXPECT_EQ(ledgerOf(s), (std::vector<std::pair<std::string, std::int64_t>>{
                                    {"zed", 5}, {"amy", -3}, {"max", INT64_MAX}}));
       },
       [](const BotState& s) {
         EXPECT_EQ(ledgerOf(s),
                   (std::vector<std::pair<std::string, std::int64_t>>{{"quenwick", 100}}));
       },
       with({"[]", "5", R"({"a": "5"})", R"({"a": 1.5})", R"({"a": 9223372036854775808})",
             R"({"a": -9223372036854775809})", R"({"a": {"b": 1}})", R"({"a": true})"})},
      {"steemAccounts.txt", &kSteemAccountsFile, "steem accounts loaded!",
       "Could not find existing steem accounts file", R"({"bob": "bobsteem", "zo\u00eb": "zoe"})",
       [](const BotState& s) {
         ASSERT_EQ(s.steemAccounts.size(), 2u);
         EXPECT_EQ(*s.steemAccounts.find("zo\xC3\xAB"), "zoe");
       },
       [](const BotState& s) { EXPECT_TRUE(s.steemAccounts.empty()); },
       with({R"({"bob": 1})", R"(["bob"])", R"({"bob": {}})"})},
      {"giveaway.txt", &kGiveawayFile, "Giveaway loaded!", "Could not find existing giveaway",
       R"({"giveaway": 1, "ticketPrice": 5, "giveawayEntered": ["amy", "bob", "amy"]})",
       [](const BotState& s) {
         EXPECT_TRUE(s.giveaway.running);
         EXPECT_EQ(s.giveaway.ticketPrice, 5);
         EXPECT_EQ(s.giveaway.entered, (std::vector<std::string>{"amy", "bob", "amy"}));
       },
       [](const BotState& s) {
         EXPECT_FALSE(s.giveaway.running);
         EXPECT_EQ(s.giveaway.ticketPrice, 0);
         EXPECT_TRUE(s.giveaway.entered.empty());
       },
       with({R"({"giveaway": 1, "ticketPrice": 5})", R"({"ticketPrice": 5, "giveawayEntered": []})",
             R"({"giveaway": 1, "ticketPrice": "5", "giveawayEntered": []})",
             R"({"giveaway": 1, "ticketPrice": 5.5, "giveawayEntered": []})",
             R"({"giveaway": 1, "ticketPrice": 5, "giveawayEntered": [1]})",
             R"({"giveaway": 1, "ticketPrice": 5, "giveawayEntered": "amy"})",
             R"({"giveaway": "1", "ticketPrice": 5, "giveawayEntered": []})", R"([1, 5, []])"})},
      {"timers.txt", &kTimersFile, "Timers loaded!", "Could not load timers",
       R"({"timers": [{"name": "discord", "minutes": 15, "minLines": 5, "on": false,
           "texts": ["Join us on Discord!", "$(pointsname) rock"], "next": 3},
           {"name": "b\u00e9", "minutes": 1, "texts": ["x"]}]})",
       [](const BotState& s) {
         ASSERT_EQ(s.timers->list.size(), 2u);
         const Timer& first = s.timers->list[0];
         EXPECT_EQ(first.name, "discord");
         EXPECT_EQ(first.minutes, 15);
         EXPECT_EQ(first.minLines, 5);
         EXPECT_FALSE(first.on);
         EXPECT_EQ(first.texts,
                   (std::vector<std::string>{"Join us on Discord!", "$(pointsname) rock"}));
         EXPECT_EQ(first.next, 1u);  // past the last text: the rotation goes round
         const Timer& second = s.timers->list[1];
         EXPECT_EQ(second.name, "b\xC3\xA9");
         EXPECT_EQ(second.minLines, 0);
         EXPECT_TRUE(second.on);
         EXPECT_EQ(second.next, 0u);
       },
       [](const BotState& s) { EXPECT_TRUE(s.timers->list.empty()); },
       with({"[]", R"({})", R"({"timers": {}})", R"({"timers": [5]})",
             R"({"timers": [{"minutes": 1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "texts": []}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "texts": [1]}]})",
             R"({"timers": [{"name": "a", "minutes": 0, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 153722867280912931, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1.5, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "minLines": -1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "on": 1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "next": -1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "Big", "minutes": 1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "two words", "minutes": 1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "", "minutes": 1, "texts": ["x"]}]})",
             R"({"timers": [{"name": "a", "minutes": 1, "texts": ["x"]},
                            {"name": "a", "minutes": 2, "texts": ["y"]}]})"}),
       true},
      {"followers.txt", &kFollowersFile, "Followers loaded!", "Could not read followers",
       R"({"zed": 1765000000000, "amy": 1765000000001})",
       [](const BotState& s) {
         EXPECT_EQ((std::vector<std::pair<std::string, std::int64_t>>(s.followers.begin(),
                                                                      s.followers.end())),
                   (std::vector<std::pair<std::string, std::int64_t>>{{"zed", 1765000000000},
                                                                      {"amy", 1765000000001}}));
       },
       [](const BotState& s) { EXPECT_EQ(s.followers.size(), 0u); },
       with({"[]", R"({"amy": "1"})", R"({"amy": 1.5})", R"({"amy": null})"}), true},
      {"commandSettings.txt", &kCommandSettingsFile, "Command settings loaded!",
       "Could not read command settings",
       R"({"!zed": {"level": "moderator", "cost": 5, "count": 2}, "!amy": {"aliases": ["!a"]}})",
       [](const BotState& s) {
         // Found by the command's name, never listed in their own order: that order is not kept.
         ASSERT_EQ(s.custom->settings.size(), 2u);
         const CommandSettings* zed = s.custom->settings.find("!zed");
         ASSERT_NE(zed, nullptr);
         EXPECT_EQ(zed->level, CommandLevel::moderator);
         EXPECT_EQ(zed->cost, 5);
         EXPECT_EQ(zed->count, 2);
         const CommandSettings* amy = s.custom->settings.find("!amy");
         ASSERT_NE(amy, nullptr);
         EXPECT_EQ(amy->aliases, std::vector<std::string>{"!a"});
         EXPECT_FALSE(s.custom->settingsUnreadable);
       },
       [](const BotState& s) { EXPECT_TRUE(s.custom->settings.empty()); },
       with({"[]", R"({"!a": 3})", R"({"!a": {"cooldown": -5}})", R"({"!a": {"level": "admin"}})",
             R"({"!a": {"aliases": "!b"}})", R"({"!a": {"cooldownAnswer": 1}})"}),
       true, true},
  };
}

std::vector<FileKind> fileKinds() {
  return rowForEveryStateFile(fileKindRows());
}

// Every state file, loaded as at start-up (in the order of the state-file list).
void loadAllTables(StateFiles& files, BotState& state) {
  for (const FileKind& kind : fileKinds()) files.load(*kind.kind, state);
}

TEST(StateFilesLoad, MissingFileInstallsTheDefault) {
  for (const auto& kind : fileKinds()) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    CapturingConsole console;
    StateFiles files(dir.path().string(), console);
    BotState state;
    fillWithLeftovers(state);
    files.load(*kind.kind, state);
    kind.expectDefault(state);
    EXPECT_FALSE(state.custom->settingsUnreadable) << "a missing file is not held back";
    EXPECT_EQ(console.lines(), kind.quietWhenMissing ? std::vector<std::string>{}
                                                     : std::vector<std::string>{kind.failedLine});
    EXPECT_TRUE(dir.fileNames().empty());
  }
}

TEST(StateFilesLoad, ValidFileInstallsItsTableInFileOrder) {
  for (const auto& kind : fileKinds()) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    dir.write(kind.file, kind.valid);
    CapturingConsole console;
    StateFiles files(dir.path().string(), console);
    BotState state;
    fillWithLeftovers(state);
    files.load(*kind.kind, state);
    kind.expectValid(state);
    EXPECT_EQ(console.lines(), std::vector<std::string>{kind.loadedLine});
  }
}

TEST(StateFilesLoad, UnreadableFileIsKeptAsideAndTheDefaultInstalled) {
  const std::regex copyName(R"(.*\.unreadable-\d{8}-\d{6})");
  for (const auto& kind : fileKinds()) {
    for (const auto& content : kind.unreadable) {
      SCOPED_TRACE(std::string(kind.file) + " holding " + content);
      TempDir dir;
      dir.write(kind.file, content);
      CapturingConsole console;
      StateFiles files(dir.path().string(), console);
      BotState state;
      fillWithLeftovers(state);
      files.load(*kind.kind, state);
      kind.expectDefault(state);
      EXPECT_EQ(state.custom->settingsUnreadable, kind.heldBackWhenUnreadable);

      std::vector<std::string> names = dir.fileNames();
      ASSERT_EQ(names.size(), 2u);
      const std::string& copy = names[0] == kind.file ? names[1] : names[0];
      EXPECT_TRUE(std::regex_match(copy, copyName)) << copy;
      EXPECT_EQ(copy.rfind(std::string(kind.file) + ".unreadable-", 0), 0u);
      EXPECT_EQ(dir.read(copy), content);
      EXPECT_EQ(dir.read(kind.file), content);
      const std::vector<std::string> lines = console.lines();
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], kind.failedLine);
      EXPECT_EQ(lines[1], std::string("Kept the unreadable ") + kind.file + " as " + copy);
      expectUnreadableWarning(lines[2], kind.file, "");
    }
  }
}

TEST(StateFilesLoad, ACopyThatCannotBeMadeSaysWhyAndTheDefaultStillHolds) {
  using Step = test::FailingFileEnv::Step;
  for (const auto& kind : fileKinds()) {
    for (Step step : {Step::read, Step::create, Step::sync}) {
      SCOPED_TRACE(std::string(kind.file) + ", step " + std::to_string(static_cast<int>(step)));
      TempDir dir;
      dir.write(kind.file, "broken");
      test::FailingFileEnv env;
      env.failAt = step;
      CapturingConsole console;
      StateFiles files(dir.path().string(), console, env);
      BotState state;
      fillWithLeftovers(state);
      files.load(*kind.kind, state);
      kind.expectDefault(state);
      EXPECT_EQ(state.custom->settingsUnreadable, kind.heldBackWhenUnreadable);
      const std::vector<std::string> lines = console.lines();
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], kind.failedLine);
      EXPECT_EQ(lines[1], std::string("Could not keep a copy of the unreadable ") + kind.file +
                              ": " + env.reason);
      expectUnreadableWarning(lines[2], kind.file,
                              step == Step::read ? env.reason : "line 1, column 1: ");
      EXPECT_EQ(dir.fileNames(), std::vector<std::string>{kind.file});
    }
  }
}

// What the streamer is told about a file that did not load: the parser's own message for broken
// JSON, the place of a value of the wrong kind, both with line and column, and what the stream
// runs on instead.
TEST(StateFilesLoad, TheWarningSaysWhereAndWhyTheFileIsUnreadable) {
  const std::string longName(100, 'a');
  struct Case {
    const char* file;
    std::string content;
    std::string reason;
  } cases[] = {
      {"points.txt", "{\"amy\": 5,\n  \"bob\": 7\n",
       "line 3, column 1: syntax error while parsing object - unexpected end of input; expected "
       "'}'"},
      {"points.txt", "{\"amy\": 5,\n  \"bob\": \"7\"}",
       "line 2, column 10: the value of \"bob\" must be a whole number"},
      {"points.txt", "{\r\n\"a\": 1.5\r\n}",
       "line 2, column 6: the value of \"a\" must be a whole number"},
      {"points.txt", "{\"a\":   92233720368547758070}",
       "line 1, column 9: the value of \"a\" is too large for a whole number"},
      {"points.txt", "{\"" + longName + "\": true}",
       "line 1, column 106: the value of \"" + std::string(40, 'a') +
           "...\" must be a whole number"},
      {"points.txt", "{\"\xFF\": 1}",
       "line 1, column 3: syntax error while parsing object key - invalid string: ill-formed "
       "UTF-8 byte; last read: '\"\\xff'; expected string literal"},
      {"commands.txt", "{\"!hi\": {\"x\": 1}}",
       "line 1, column 9: the value of \"!hi\" must be a text in quotes"},
      {"commands.txt", "\n\n  [\"!hi\"]",
       "line 3, column 3: the file must hold one JSON object, {...}"},
      {"steemAccounts.txt", "{\"bob\": \"bobsteem\",\n\"amy\": null}",
       "line 2, column 8: the value of \"amy\" must be a text in quotes"},
      {"giveaway.txt", "{\"giveaway\": 1,\n \"ticketPrice\": \"5\",\n \"giveawayEntered\": []}",
       "line 2, column 17: \"ticketPrice\" must be a whole number"},
      {"giveaway.txt", "{\"giveaway\": 1, \"ticketPrice\": 5, \"giveawayEntered\": [\"amy\", 2]}",
       "line 1, column 54: \"giveawayEntered\" must be a list of names in quotes"},
      {"giveaway.txt", "{\"giveaway\": 1, \"ticketPrice\": 5}",
       "the member \"giveawayEntered\" is missing"},
      {"giveaway.txt", "{\"giveaway\": 1, \"ticketPrice\": 5,",
       "line 1, column 34: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {"timers.txt",
       "{\"timers\": [\n  {\"name\": \"a\", \"minutes\": 1, \"texts\": [\"x\"]},\n"
       "  {\"name\": \"b\", \"minutes\": \"2\", \"texts\": [\"y\"]}]}",
       "line 3, column 3: timer 2 (\"b\"): \"minutes\" must be a whole number of at least 1"},
      {"timers.txt", "{\"timers\": [{\"name\": \"a\", \"minutes\": 1, \"texts\": [\"x\"]}, 7]}",
       "line 1, column 12: timer 2: must be an object, {\"name\": ..., \"minutes\": ..., "
       "\"texts\": [...]}"},
      {"timers.txt",
       "{\"timers\": [{\"name\": \"a\", \"minutes\": 1, \"texts\": [\"x\"]},\n"
       "{\"name\": \"a\", \"minutes\": 1, \"texts\": [\"y\"]}]}",
       "line 2, column 1: timer 2 (\"a\"): \"name\" must be a name no earlier timer has"},
      {"timers.txt", "{\"timers\": \"none\"}",
       "line 1, column 12: \"timers\" must be a list of timers"},
      {"commandSettings.txt", "{\"!a\": {\"cooldown\": -5}}",
       "the settings of \"!a\": \"cooldown\" must be a whole number of 0 or more"},
  };
  const std::map<std::string, std::string> instead = {
      {"points.txt", "a new ledger holding only quenwick's 100"},
      {"commands.txt", "an empty command table"},
      {"steemAccounts.txt", "an empty table of linked accounts"},
      {"giveaway.txt", "no giveaway and no tickets"},
      {"timers.txt", "no timers"},
      {"commandSettings.txt",
       "custom commands that answer only operators (the file left as it is)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    dir.write(c.file, c.content);
    CapturingConsole console;
    StateFiles files(dir.path().string(), console);
    BotState state;
    loadAllTables(files, state);
    const std::vector<std::string> lines = console.lines();
    const std::string warning = std::string(c.file) + " could not be read: " + c.reason +
                                "; this stream runs on " + instead.at(c.file) +
                                " until the file is mended and the bot restarted";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << console.text();
  }
}

// A save cut short by a crash leaves its temporary file; the next start clears it away.
TEST(StateFilesLoad, ClearsTheFilesTemporariesLeftByGoneProcesses) {
  for (const auto& kind : fileKinds()) {
    SCOPED_TRACE(kind.file);
    TempDir dir;
    dir.write(kind.file, kind.valid);
    const std::string dead = std::string(kind.file) + ".tmp-999999-0-17";
    const std::string live = std::string(kind.file) + ".tmp-4242-0-17";
    dir.write(dead, "{\"half");
    dir.write(live, "{\"half");
    test::FailingFileEnv env;
    env.liveProcesses = std::set<long>{4242};
    CapturingConsole console;
    StateFiles files(dir.path().string(), console, env);
    BotState state;
    files.load(*kind.kind, state);
    kind.expectValid(state);
    std::vector<std::string> expected{kind.file, live};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.fileNames(), expected);
  }
}

TEST(StateFilesLoad, RepeatedCopiesGetTheirOwnNames) {
  TempDir dir;
  dir.write("points.txt", "broken");
  CapturingConsole console;
  StateFiles files(dir.path().string(), console);
  BotState state;
  for (int i = 0; i < 3; ++i) files.load(kPointsFile, state);
  // Within one second the later copies take a counter; across a second boundary a new stamp.
  EXPECT_EQ(dir.fileNames().size(), 4u);
}

TEST(StateFilesLoad, SpecialValues) {
  struct Case {
    const char* file;
    std::string content;
    std::function<void(const BotState&)> expect;
  } cases[] = {
      {"points.txt", "{}", [](const BotState& s) { EXPECT_TRUE(s.points.empty()); }},
      {"points.txt", R"( {"a": 1, "b": 2, "a": 3} )",
       [](const BotState& s) {
         EXPECT_EQ(ledgerOf(s),
                   (std::vector<std::pair<std::string, std::int64_t>>{{"a", 3}, {"b", 2}}));
       }},
      {"giveaway.txt", R"({"giveaway": 2, "ticketPrice": 5, "giveawayEntered": []})",
       [](const BotState& s) {
         EXPECT_FALSE(s.giveaway.running);
         EXPECT_EQ(s.giveaway.ticketPrice, 5);
       }},
      {"giveaway.txt", R"({"giveaway": true, "ticketPrice": 3, "giveawayEntered": ["a"]})",
       [](const BotState& s) { EXPECT_TRUE(s.giveaway.running); }},
      {"giveaway.txt", R"({"giveaway": 1.0, "ticketPrice": 3, "giveawayEntered": []})",
       [](const BotState& s) { EXPECT_TRUE(s.giveaway.running); }},
      {"giveaway.txt", R"({"giveaway": false, "ticketPrice": 3, "giveawayEntered": []})",
       [](const BotState& s) { EXPECT_FALSE(s.giveaway.running); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    dir.write(c.file, c.content);
    CapturingConsole console;
    StateFiles files(dir.path().string(), console);
    BotState state;
    files.load(kPointsFile, state);
    files.load(kGiveawayFile, state);
    c.expect(state);
    EXPECT_EQ(dir.fileNames().size(), 1u);  // nothing was kept aside
  }
}

TEST(StateFilesSave, WritesOneAsciiLineAndReadsBack) {
  test::Fixture f;
  f.state.points.set("zo\xC3\xAB", 7);
  f.state.points.set("\xF0\x9F\x98\x80", -2);
  f.state.commands.set("!hi", "Hi \"there\"\n/bye");
  f.state.steemAccounts.set("\xC3\xA9mile", "emile");
  f.state.giveaway.running = true;
  f.state.giveaway.ticketPrice = 5;
  f.state.giveaway.entered = {"amy", "amy"};
  f.files.save(kPointsFile, f.state);
  f.files.save(kCommandsFile, f.state);
  f.files.save(kSteemAccountsFile, f.state);
  f.files.save(kGiveawayFile, f.state);

  EXPECT_EQ(f.dir.read("points.txt"), R"({"zo\u00eb": 7, "\ud83d\ude00": -2})");
  EXPECT_EQ(f.dir.read("commands.txt"), R"({"!hi": "Hi \"there\"\n/bye"})");
  EXPECT_EQ(f.dir.read("steemAccounts.txt"), R"({"\u00e9mile": "emile"})");
  EXPECT_EQ(f.dir.read("giveaway.txt"),
            R"({"giveaway": 1, "ticketPrice": 5, "giveawayEntered": ["amy", "amy"]})");
  EXPECT_EQ(f.dir.fileNames(), (std::vector<std::string>{"commands.txt", "giveaway.txt",
                                                         "points.txt", "steemAccounts.txt"}));
  EXPECT_TRUE(f.console.lines().empty());

  BotState back;
  f.files.load(kPointsFile, back);
  f.files.load(kCommandsFile, back);
  f.files.load(kSteemAccountsFile, back);
  f.files.load(kGiveawayFile, back);
  EXPECT_EQ(ledgerOf(back), ledgerOf(f.state));
  EXPECT_EQ(back.commands.entries(), f.state.commands.entries());
  EXPECT_EQ(back.steemAccounts.entries(), f.state.steemAccounts.entries());
  EXPECT_TRUE(back.giveaway.running);
  EXPECT_EQ(back.giveaway.entered, f.state.giveaway.entered);
}

TEST(StateFilesSave, GiveawayAfterItEndsWritesZeroes) {
  test::Fixture f;
  f.state.giveaway.running = false;
  f.state.giveaway.ticketPrice = 5;
  f.files.save(kGiveawayFile, f.state);
  EXPECT_EQ(f.dir.read("giveaway.txt"),
            R"({"giveaway": 0, "ticketPrice": 0, "giveawayEntered": []})");
}

// Each state file's save: a change of its table, so that its next save writes something new, and
// its lines at a failed save: the set line and then the reason, except for the giveaway, whose
// line is the reason itself.
struct SaveKind {
  const StateFileKind* kind;
  const char* file;
  std::vector<std::string> (*lines)(const std::string& reason);
  void (*change)(BotState& state);
  // There but unreadable at the load, the file is never replaced in that run (commandSettings.txt;
  // FileKind::heldBackWhenUnreadable says why).
  bool heldBackWhenUnreadable = false;
};

std::vector<SaveKind> saveKindRows() {
  return {
      {&kPointsFile, "points.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save points", "points.txt: " + reason};
       },
       [](BotState& s) { s.points.set("bob", 1); }},
      {&kCommandsFile, "commands.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save commands", "commands.txt: " + reason};
       },
       [](BotState& s) { s.commands.set("!b", "c"); }},
      {&kSteemAccountsFile, "steemAccounts.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save steem accounts",
                                         "steemAccounts.txt: " + reason};
       },
       [](BotState& s) { s.steemAccounts.set("bob", "bobsteem"); }},
      {&kGiveawayFile, "giveaway.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save giveaway.txt: " + reason};
       },
       [](BotState& s) { s.giveaway.entered.push_back("bob"); }},
      {&kTimersFile, "timers.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save timers", "timers.txt: " + reason};
       },
       [](BotState& s) {
         s.timers->list.push_back(Timer{"bob", 2, 0, true, {"hi bob"}});
       }},
      {&kCommandSettingsFile, "commandSettings.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save command settings",
                                         "commandSettings.txt: " + reason};
       },
       [](BotState& s) { s.custom->settings.set("!b", {}).count = 1; }, true},
      {&kFollowersFile, "followers.txt",
       [](const std::string& reason) {
         return std::vector<std::string>{"Could not save followers", "followers.txt: " + reason};
       },
       [](BotState& s) { s.followers.set("bob", 1765000000002); }},
  };
}

std::vector<SaveKind> saveKinds() {
  return rowForEveryStateFile(saveKindRows());
}

const SaveKind& saveKindOf(const std::string& file) {
  static const std::vector<SaveKind> kinds = saveKinds();
  for (const SaveKind& kind : kinds)
    if (kind.file == file) return kind;
  throw std::logic_error("no save row for " + file);
}

// Every table of these tests has one row for each file the bot keeps state in, and none besides.
TEST(StateFileTables, EveryStateFileHasARowInEachTable) {
  std::vector<std::string> listed;
  for (const ListedStateFile& file : stateFileList()) listed.push_back(file.kind->name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(rowNames(fileKindRows()), listed) << "the load table";
  EXPECT_EQ(rowNames(saveKindRows()), listed) << "the save table";
}

void fillSmallTables(BotState& state) {
  state.points.set("amy", 5);
  state.commands.set("!a", "b");
  state.steemAccounts.set("amy", "amysteem");
  state.giveaway.running = true;
  state.giveaway.ticketPrice = 5;
  state.giveaway.entered = {"amy"};
  state.timers->list.push_back(Timer{"amy", 5, 0, true, {"hi"}});
  state.custom->settings.set("!a", {}).count = 1;
  state.followers.set("amy", 1765000000000);
}

TEST(StateFilesSave, FailureLeavesMemoryAndPrintsItsLineAndTheReason) {
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    // A folder in the file's place cannot be replaced by a file, whoever runs the test.
    TempDir dir;
    fs::create_directory(dir.path() / kind.file);
    struct Place {
      std::string folder;
      std::string reason;
    } places[] = {
#ifdef _WIN32  // the system's own words, which differ between versions
        {dir.path().string(), "replacing the old file: " + systemMessage(ERROR_ACCESS_DENIED)},
        {(dir.path() / "gone").string(),
         "creating a temporary file: " + systemMessage(ERROR_PATH_NOT_FOUND)},
#else
        {dir.path().string(), "replacing the old file: Is a directory"},
        {(dir.path() / "gone").string(), "creating a temporary file: No such file or directory"},
#endif
    };
    for (const auto& place : places) {
      CapturingConsole console;
      StateFiles files(place.folder, console);
      BotState state;
      fillSmallTables(state);
      files.save(*kind.kind, state);
      EXPECT_EQ(console.lines(), kind.lines(place.reason));
      EXPECT_EQ(*state.points.find("amy"), 5);
      EXPECT_EQ(dir.fileNames(), std::vector<std::string>{kind.file});  // no temporary file left
    }
  }
}

// Whatever step fails, every file keeps its old content and says why; the next save writes it.
TEST(StateFilesSave, AFailureAtAnyStepKeepsTheOldFile) {
  using Step = test::FailingFileEnv::Step;
  const std::pair<Step, const char*> steps[] = {{Step::create, "creating a temporary file"},
                                                {Step::append, "writing"},
                                                {Step::sync, "flushing to disk"},
                                                {Step::close, "closing"},
                                                {Step::rename, "replacing the old file"}};
  for (const auto& kind : saveKinds()) {
    for (const auto& [step, reported] : steps) {
      SCOPED_TRACE(std::string(kind.file) + ", " + reported);
      TempDir dir;
      dir.write(kind.file, "old");
      test::FailingFileEnv env;
      env.failAt = step;
      CapturingConsole console;
      StateFiles files(dir.path().string(), console, env);
      BotState state;
      fillSmallTables(state);
      files.save(*kind.kind, state);
      EXPECT_EQ(console.lines(), kind.lines(std::string(reported) + ": " + env.reason));
      EXPECT_EQ(dir.read(kind.file), "old");
      EXPECT_EQ(dir.fileNames(), std::vector<std::string>{kind.file});

      env.failAt = Step::none;
      files.save(*kind.kind, state);
      EXPECT_NE(dir.read(kind.file), "old");
    }
  }
}

// Another program's edit made while the bot runs (a streamer mending a balance by hand). Bytes a
// save would never write, so that a copy made by re-serialising could not pass for it.
const std::string kEdited = "{\"amy\": 500}\r\n\xC3\xA9 by hand";

// Each file loaded as a run would load it, then saved once.
struct EditFixture {
  TempDir dir;
  test::FailingFileEnv env;
  CapturingConsole console;
  StateFiles files{dir.path().string(), console, env};
  BotState state;

  explicit EditFixture(const SaveKind& kind) {
    loadAllTables(files, state);
    fillSmallTables(state);
    files.save(*kind.kind, state);
    seen_ = console.lines().size();  // the load lines are not what these tests look at
  }
  std::vector<std::string> newLines() {
    std::vector<std::string> lines = console.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ += lines.size();
    return lines;
  }

 private:
  std::size_t seen_ = 0;
};

std::string editedCopyOf(const TempDir& dir, const std::string& file) {
  for (const std::string& name : dir.fileNames())
    if (name.rfind(file + ".edited-", 0) == 0) return name;
  return "";
}

TEST(StateFilesEdits, AnEditBetweenTwoSavesIsKeptByteForByteAndTheSaveGoesThrough) {
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    EditFixture f(kind);
    const std::string saved = f.dir.read(kind.file);
    f.dir.write(kind.file, kEdited);
    f.files.save(*kind.kind, f.state);

    const std::string copy = editedCopyOf(f.dir, kind.file);
    EXPECT_TRUE(std::regex_match(copy, std::regex(R"(.*\.edited-\d{8}-\d{6})"))) << copy;
    EXPECT_EQ(f.dir.fileNames(), (std::vector<std::string>{kind.file, copy}));
    EXPECT_EQ(f.dir.read(copy), kEdited);
    EXPECT_EQ(f.dir.read(kind.file), saved);
    EXPECT_EQ(f.newLines(), std::vector<std::string>{
                                std::string(kind.file) +
                                " was changed by another program while the bot ran: kept as " +
                                copy + "; saving the bot's table"});

    // The edit is kept once: the next save finds the bot's own table.
    f.files.save(*kind.kind, f.state);
    EXPECT_EQ(f.dir.fileNames().size(), 2u);
    EXPECT_TRUE(f.newLines().empty());
  }
}

// A program that rewrites the file again and again leaves the newest few copies, not one each.
TEST(StateFilesEdits, OnlyTheNewestEditedCopiesAreKept) {
  const SaveKind& kind = saveKindOf("points.txt");
  EditFixture f(kind);
  const std::string file = kind.file;
  for (int i = 1; i <= 6; ++i) {
    f.dir.write(file, kEdited + std::to_string(i));
    f.files.save(*kind.kind, f.state);
  }
  std::vector<std::string> kept;
  for (const std::string& name : f.dir.fileNames())
    if (name != file) kept.push_back(f.dir.read(name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{kEdited + "4", kEdited + "5", kEdited + "6"}));
}

// An editor that writes in place empties the file first: a save that came then would keep an
// empty copy and replace the file the editor is still writing, and its edit would be lost. The
// save waits instead; the edit, once written, is kept.
TEST(StateFilesEdits, AFileFoundEmptiedIsNotReplacedWhileItsEditIsWritten) {
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    EditFixture f(kind);
    const std::string saved = f.dir.read(kind.file);
    f.dir.write(kind.file, "");
    f.files.save(*kind.kind, f.state);
    EXPECT_EQ(f.dir.fileNames(), std::vector<std::string>{kind.file});
    EXPECT_EQ(f.dir.read(kind.file), "");
    f.dir.write(kind.file, kEdited);
    f.files.save(*kind.kind, f.state);
    const std::string copy = editedCopyOf(f.dir, kind.file);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(f.dir.read(copy), kEdited);
    EXPECT_EQ(f.dir.read(kind.file), saved);
  }
}

// The check before a save reads the file back only when its size, time and identity cannot
// tell: a file as the bot left it, and old enough that an edit would have moved its time, is
// not read; an edit that keeps the size is still found, by its time.
TEST(StateFilesEdits, AnUntouchedFileIsNotReadBackAndAnEditOfTheSameSizeIsStillFound) {
  const SaveKind& kind = saveKindOf("points.txt");
  EditFixture f(kind);
  const std::string file = kind.file;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int reads = f.env.piecewiseReads.load();
  f.files.save(*kind.kind, f.state);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  f.files.save(*kind.kind, f.state);
  EXPECT_EQ(f.env.piecewiseReads.load(), reads);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::string saved = f.dir.read(file);
  std::string edited = saved;
  edited[edited.size() / 2] = edited[edited.size() / 2] == '1' ? '2' : '1';
  {
    std::fstream in_place(f.dir.file(file), std::ios::in | std::ios::out | std::ios::binary);
    in_place.write(edited.data(), static_cast<std::streamsize>(edited.size()));
  }
  f.files.save(*kind.kind, f.state);
  const std::string copy = editedCopyOf(f.dir, file);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(f.dir.read(copy), edited);
  EXPECT_EQ(f.dir.read(file), saved);
}

// An editor that saves by writing a new file and renaming it over the old one, at the moment the
// bot has just read the file or has just put its own in place: the edit is another file, and the
// next save keeps it. An identity taken after that moment would be the edit's, and the edit
// would pass for the bot's own table and be replaced unseen.
TEST(StateFilesEdits, AnEditRenamedInPlaceRightAfterTheBotReadOrWroteTheFileIsKept) {
  // Once, and only of that file.
  const auto editByRename = [](const TempDir& dir, const std::string& file) {
    return [&dir, file, done = false](const std::string& path = "") mutable {
      if (done || (!path.empty() && std::filesystem::path(path).filename() != file)) return;
      done = true;
      dir.write(file + ".by-hand", kEdited);
      std::filesystem::rename(dir.file(file + ".by-hand"), dir.file(file));
    };
  };
  for (const char* moment : {"after the load's read", "while the save flushes the folder"}) {
    for (const auto& kind : saveKinds()) {
      SCOPED_TRACE(std::string(kind.file) + ", " + moment);
      TempDir dir;
      test::FailingFileEnv env;
      CapturingConsole console;
      StateFiles files(dir.path().string(), console, env);
      BotState state;
      fillSmallTables(state);
      files.save(*kind.kind, state);  // the file as a run before this one left it
      StateFiles run(dir.path().string(), console, env);
      BotState loaded;
      if (std::string(moment) == "after the load's read") {
        env.afterWholeRead = editByRename(dir, kind.file);
        loadAllTables(run, loaded);
      } else {
        loadAllTables(run, loaded);
        env.whileFlushingFolder = editByRename(dir, kind.file);
        run.save(*kind.kind, loaded);
      }
      ASSERT_EQ(dir.read(kind.file), kEdited);
      run.save(*kind.kind, loaded);
      const std::string copy = editedCopyOf(dir, kind.file);
      if (copy.empty()) {
        ADD_FAILURE() << "the edit was replaced unseen: " << dir.read(kind.file);
        continue;
      }
      EXPECT_EQ(dir.read(copy), kEdited);
    }
  }
}

TEST(StateFilesEdits, NothingIsKeptWhenOnlyTheBotWroteTheFile) {
  using Step = test::FailingFileEnv::Step;
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    EditFixture f(kind);
    f.files.save(*kind.kind, f.state);
    // A save that failed after its rename left the bot's new table in place: still its own.
    kind.change(f.state);
    f.env.failAt = Step::syncFolder;
    f.files.save(*kind.kind, f.state);
    f.env.failAt = Step::none;
    f.files.save(*kind.kind, f.state);
    EXPECT_EQ(f.dir.fileNames(), std::vector<std::string>{kind.file});
    EXPECT_EQ(f.newLines(), kind.lines("flushing the folder: " + f.env.reason));
  }
}

// A file there was none of at start-up, or one that did not load and was kept as unreadable: the
// save replaces it, unless the file is held back (commandSettings.txt), which no save of the run
// replaces.
TEST(StateFilesEdits, WhatTheLoadFoundIsWhatTheFirstSaveComparesWith) {
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    {
      TempDir dir;
      CapturingConsole console;
      StateFiles files(dir.path().string(), console);
      BotState state;
      loadAllTables(files, state);
      dir.write(kind.file, kEdited);  // put there by hand while the bot runs
      files.save(*kind.kind, state);
      const std::string copy = editedCopyOf(dir, kind.file);
      ASSERT_FALSE(copy.empty());
      EXPECT_EQ(dir.read(copy), kEdited);
      EXPECT_NE(dir.read(kind.file), kEdited);
    }
    {
      TempDir dir;
      dir.write(kind.file, kEdited);
      CapturingConsole console;
      StateFiles files(dir.path().string(), console);
      BotState state;
      loadAllTables(files, state);
      const std::size_t loadLines = console.lines().size();
      kind.change(state);
      files.save(*kind.kind, state);
      EXPECT_EQ(editedCopyOf(dir, kind.file), "");
      EXPECT_EQ(dir.fileNames().size(), 2u);  // the file and its unreadable copy
      if (kind.heldBackWhenUnreadable)
        EXPECT_EQ(dir.read(kind.file), kEdited) << "held back: left for the streamer to mend";
      else
        EXPECT_NE(dir.read(kind.file), kEdited);
      EXPECT_EQ(console.lines().size(), loadLines) << "the standing warning has said it all";
    }
  }
}

// Nothing may be lost: an edit that cannot be kept is not replaced, and the next save that can
// keep it does.
TEST(StateFilesEdits, AnEditThatCannotBeKeptStaysInPlaceAndIsNotReplaced) {
  using Step = test::FailingFileEnv::Step;
  for (const auto& kind : saveKinds()) {
    for (Step step : {Step::read, Step::create, Step::append, Step::sync, Step::close}) {
      SCOPED_TRACE(std::string(kind.file) + ", step " + std::to_string(static_cast<int>(step)));
      EditFixture f(kind);
      f.dir.write(kind.file, kEdited);
      f.env.failAt = step;
      f.files.save(*kind.kind, f.state);
      EXPECT_EQ(f.newLines(),
                kind.lines("was changed by another program while the bot ran and could not be "
                           "kept aside (" +
                           f.env.reason + "); left as it is, not replaced"));
      EXPECT_EQ(f.dir.fileNames(), std::vector<std::string>{kind.file});
      EXPECT_EQ(f.dir.read(kind.file), kEdited);

      f.env.failAt = Step::none;
      f.files.save(*kind.kind, f.state);
      EXPECT_EQ(f.dir.read(editedCopyOf(f.dir, kind.file)), kEdited);
      EXPECT_NE(f.dir.read(kind.file), kEdited);
    }
  }
}

// A file that cannot be read back might hold anything: it is not replaced.
TEST(StateFilesEdits, AFileThatCannotBeReadBackIsNotReplaced) {
  using Step = test::FailingFileEnv::Step;
  for (const auto& kind : saveKinds()) {
    SCOPED_TRACE(kind.file);
    EditFixture f(kind);
    const std::string saved = f.dir.read(kind.file);
    kind.change(f.state);
    f.env.failAt = Step::readInPieces;
    f.files.save(*kind.kind, f.state);
    EXPECT_EQ(
        f.newLines(),
        kind.lines("could not be read to see whether another program changed it: " + f.env.reason));
    EXPECT_EQ(f.dir.read(kind.file), saved);
    f.env.failAt = Step::none;
    f.files.save(*kind.kind, f.state);
    EXPECT_NE(f.dir.read(kind.file), saved);
    EXPECT_EQ(f.dir.fileNames(), std::vector<std::string>{kind.file});
  }
}

void fillLargeTables(BotState& state) {
  state.points.reserve(100000);
  for (int i = 0; i < 100000; ++i) state.points.set("viewer" + std::to_string(i), i * 7 - 3);
  // Answers long and full of escapes, so that members straddle the pieces a save writes.
  std::string answer;
  for (int i = 0; i < 200; ++i) answer += "say \"hi\" to \xC3\xA9mile\n";
  for (int i = 0; i < 300; ++i) state.commands.set("!c" + std::to_string(i), answer);
  for (int i = 0; i < 50000; ++i)
    state.steemAccounts.set("zo\xC3\xAB" + std::to_string(i), "acct" + std::to_string(i));
}

// Compares texts of megabytes, showing only where they part.
void expectSameText(const std::string& got, const std::string& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return;
  const std::size_t at = static_cast<std::size_t>(g - got.begin());
  ADD_FAILURE() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                << at << ": \"" << got.substr(at, 40) << "\" instead of \"" << want.substr(at, 40)
                << "\"";
}

// A big table goes to disk in pieces; the file must still be exactly the whole serialisation.
TEST(StateFilesSave, LargeTablesAreWrittenWhole) {
  test::Fixture f;
  fillLargeTables(f.state);
  f.files.save(kPointsFile, f.state);
  f.files.save(kCommandsFile, f.state);
  f.files.save(kSteemAccountsFile, f.state);
  expectSameText(f.dir.read("points.txt"), pointsJson(f.state));
  expectSameText(f.dir.read("commands.txt"), commandsJson(f.state));
  expectSameText(f.dir.read("steemAccounts.txt"), steemAccountsJson(f.state));
  EXPECT_GT(f.dir.read("commands.txt").size(), 1u << 20);
  EXPECT_TRUE(f.console.lines().empty());
}

#ifndef _WIN32  // a real file-size limit: the fault-injection tests cover every system
// A write that fails after part of the table is on disk (here the file-size limit; a full disk
// alike) must leave the old file as it was and no temporary file.
TEST(StateFilesSave, FailureHalfwayKeepsTheOldFile) {
  test::Fixture f;
  fillLargeTables(f.state);
  f.dir.write("points.txt", "{\"old\": 1}");
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 300 * 1024;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  f.files.save(kPointsFile, f.state);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(f.console.lines(), (std::vector<std::string>{"Could not save points",
                                                         "points.txt: writing: File too large"}));
  EXPECT_EQ(f.dir.read("points.txt"), "{\"old\": 1}");
  EXPECT_EQ(f.dir.fileNames(), std::vector<std::string>{"points.txt"});
}
#endif

TEST(StateFilesSave, LargeLedgerRoundTrips) {
  test::Fixture f;
  fillLargeTables(f.state);
  f.files.save(kPointsFile, f.state);
  BotState back;
  f.files.load(kPointsFile, back);
  ASSERT_EQ(back.points.size(), 100000u);
  EXPECT_EQ(back.points.entries().front(), f.state.points.entries().front());
  EXPECT_EQ(back.points.entries().back(), f.state.points.entries().back());
  EXPECT_EQ(*back.points.find("viewer5000"), 5000 * 7 - 3);
}

// The end of a StateFiles stops its settings writer at once, however often: under the Windows
// build a stop that reached the writer through a stop_token was now and then lost, and the end
// waited for ever.
TEST(StateFilesSettingsWriter, EveryEndStopsTheWriterAtOnce) {
  using namespace std::chrono_literals;
  TempDir dir;
  test::finishesWithin(60s, "ending 200 settings writers", [&] {
    for (int i = 0; i < 200; ++i) {
      CapturingConsole console;
      BotState state;
      StateFiles files(dir.path().string(), console);
      files.saveSoon(kCommandSettingsFile, state);
      if (i % 2 == 1) std::this_thread::sleep_for(1ms);  // let the writer reach its wait
    }
  });
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "commandSettings.txt"));
}

}  // namespace
}  // namespace sk
