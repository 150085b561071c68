/*
 * Drives the chat command table through its public functions and checks what each call leaves
 * behind: the in-memory table, the posted replies and commands.txt. Every case builds its own
 * Fixture, which holds the state, the services, a fake chat and a directory, so nothing carries
 * over between cases. Edit lines go through handleCommandEdit first in a parameter table, then
 * with a failing post. The later tests ask holdsStoredCommand before calling answerStoredCommands,
 * and check that help follows the same table.
 */
#include "commands/custom_commands.h"
#include "commands/commands_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fakes.h"
#include "util/errors.h"

namespace sk {
namespace {

using Table = std::vector<std::pair<std::string, std::string>>;

// Copies the entries in iteration order, so comparing two tables checks their order as well as
// their content.
Table tableOf(const BotState& state) {
  return Table(state.commands.begin(), state.commands.end());
}

// Calls set directly and so skips the name handling of handleCommandEdit. That lets a case start
// with names an edit would store differently, such as "hello" without a bang or "!Mixed" with a
// capital.
void install(BotState& state, const Table& table) {
  for (const auto& [name, answer] : table) state.commands.set(name, answer);
}

// The file's existence counts as proof of a save, which works because a new fixture starts without
// one and install does not write it.
bool commandsSaved(const test::Fixture& fx) {
  return std::filesystem::exists(fx.dir.file("commands.txt"));
}

// What commands.txt holds, read back through the bot's own loader.
Table savedTable(test::Fixture& fx) {
  BotState reloaded;
  fx.files.load(kCommandsFile, reloaded);
  return tableOf(reloaded);
}

// Done means the call returned normally, which includes refusals and unknown actions. CommandFails
// means it threw CommandFailure.
enum class Outcome { Done, CommandFails };

struct EditCase {
  // Used as the test name suffix, so it must be unique and hold only characters that GoogleTest
  // accepts in names, without spaces or dashes.
  const char* what;
  const char* sender;
  const char* text;
  Table before;
  Table after;
  // The exact replies in order; an empty list requires that nothing was posted.
  std::vector<std::string> posts;
  Outcome outcome = Outcome::Done;
  // Independent of whether the table changed: deleting a missing name leaves it equal but still
  // writes the file.
  bool saves = false;
};

class CommandEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(CommandEditTest, EditsTableAnswersAndSaves) {
  const EditCase& c = GetParam();
  test::Fixture fx;
  install(fx.state, c.before);
  const ChatLine line = ChatLine::make(c.text, c.sender);

  // Both branches carry on to the checks below, so a failing edit must also leave the table, the
  // chat and the file untouched.
  if (c.outcome == Outcome::CommandFails) {
    EXPECT_THROW(handleCommandEdit(fx.state, line, fx.services), CommandFailure);
  } else {
    EXPECT_NO_THROW(handleCommandEdit(fx.state, line, fx.services));
  }
  EXPECT_EQ(tableOf(fx.state), c.after);
  EXPECT_EQ(fx.chat.posts(), c.posts);
  EXPECT_EQ(commandsSaved(fx), c.saves);
  // Reading the file back shows that order and spacing survive the round trip, for example the
  // trailing blanks of "Hello  World  ".
  if (c.saves) {
    EXPECT_EQ(savedTable(fx), c.after);
  }
}

// A name without a bang gets one in front, while a bang anywhere keeps the name as typed apart
// from lower-casing: "hello" becomes "!hello", "hey!" stays. The confirmation has a blank before
// the name only when the bang was added. Deletion tries the typed name first and the prefixed one
// second, so "hello" goes before "!hello". The operator check precedes the piece count: "!cmd
// !help" throws for Op but is merely refused for Viewer.
const EditCase kEditCases[] = {
    {"AddBareNameKeepsAnswerSpacing",
     "Op",
     "!cmd add hello Hi there,  friend",
     {},
     {{"!hello", "Hi there,  friend"}},
     {"@Op Added command !hello"},
     Outcome::Done,
     true},
    {"AddNameWithBangLowerCasedNoBlank",
     "Op",
     "!cmd add !Hi Welcome",
     {},
     {{"!hi", "Welcome"}},
     {"@Op Added command!hi"},
     Outcome::Done,
     true},
    {"AddNameWithInnerBangKeptAsIs",
     "Op",
     "!cmd add hey! Yo",
     {},
     {{"hey!", "Yo"}},
     {"@Op Added commandhey!"},
     Outcome::Done,
     true},
    {"CapitalsLeadingSpaceTabsTrailingSpace",
     "Op",
     "  !CMD\tADD  Greet \t Hello  World  ",
     {},
     {{"!greet", "Hello  World  "}},
     {"@Op Added command !greet"},
     Outcome::Done,
     true},
    {"UnicodeNameLowerCased",
     "Op",
     "!command add ÄRGER Grr",
     {},
     {{"!ärger", "Grr"}},
     {"@Op Added command !ärger"},
     Outcome::Done,
     true},
    {"ReplaceKeepsPlace",
     "Op",
     "!cmd add a one",
     {{"!a", "1"}, {"!b", "2"}},
     {{"!a", "one"}, {"!b", "2"}},
     {"@Op Added command !a"},
     Outcome::Done,
     true},
    {"AddWithoutAnswerFails",
     "Op",
     "!cmd add hello",
     {{"!x", "y"}},
     {{"!x", "y"}},
     {},
     Outcome::CommandFails,
     false},
    {"FewerThanThreePiecesFails", "Op", "!cmd !help", {}, {}, {}, Outcome::CommandFails, false},
    {"DeleteWithoutNameFails",
     "Op",
     "!cmd del",
     {{"!x", "y"}},
     {{"!x", "y"}},
     {},
     Outcome::CommandFails,
     false},
    {"CommandWordNotFirstIsTheAction", "Op", "hey !cmd add x y", {}, {}, {}, Outcome::Done, false},
    {"UnknownActionDoesNothing",
     "Op",
     "!cmd list all",
     {{"!x", "y"}},
     {{"!x", "y"}},
     {},
     Outcome::Done,
     false},
    {"DelAddsBangWhenBareNameMissing",
     "Op",
     "!cmd del hello",
     {{"!hello", "x"}, {"!z", "z"}},
     {{"!z", "z"}},
     {"@Op Deleted command !hello"},
     Outcome::Done,
     true},
    {"DeleteBareNameFirst",
     "Op",
     "!cmd delete hello",
     {{"hello", "a"}, {"!hello", "b"}},
     {{"!hello", "b"}},
     {"@Op Deleted command hello"},
     Outcome::Done,
     true},
    {"DeleteMissingStillSaves",
     "Op",
     "!cmd DEL nope",
     {{"!x", "y"}},
     {{"!x", "y"}},
     {"@Op Could not find a command by that name to delete"},
     Outcome::Done,
     true},
    {"NonOperatorRefusedWithoutFailure",
     "Viewer",
     "!command add x y",
     {{"!a", "b"}},
     {{"!a", "b"}},
     {"@Viewer You are not an OP!"},
     Outcome::Done,
     false},
    {"NonOperatorShortLineStillRefused",
     "Viewer",
     "!cmd !help",
     {},
     {},
     {"@Viewer You are not an OP!"},
     Outcome::Done,
     false},
};

INSTANTIATE_TEST_SUITE_P(Lines, CommandEditTest, testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.what); });

struct FailedPostCase {
  const char* text;
  Table before;
  Table after;
};

// The edit made before a failed confirmation stays in memory; the save after it is skipped and
// the failure reaches the command stage.
TEST(CommandEditFailedPost, KeepsChangeInMemoryWithoutSaving) {
  const FailedPostCase cases[] = {
      {"!cmd add hello hi", {}, {{"!hello", "hi"}}},
      {"!cmd del hello", {{"hello", "x"}}, {}},
      {"!cmd del hello", {{"!hello", "x"}}, {}},
      {"!cmd del missing", {{"!hello", "x"}}, {{"!hello", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::Fixture fx;
    install(fx.state, c.before);
    // Fails one post only, so the second edit in this loop can confirm and save with the same
    // fixture.
    fx.chat.failNext = 1;
    EXPECT_THROW(handleCommandEdit(fx.state, ChatLine::make(c.text, "op"), fx.services),
                 PostFailure);
    EXPECT_EQ(tableOf(fx.state), c.after);
    EXPECT_TRUE(fx.chat.posts().empty());
    EXPECT_FALSE(commandsSaved(fx));

    // The next successful save carries the earlier change along.
    handleCommandEdit(fx.state, ChatLine::make("!cmd add later x", "op"), fx.services);
    // A new name goes to the end, so the first case expects "!hello" followed by "!later" in the
    // file.
    Table expected = c.after;
    expected.emplace_back("!later", "x");
    EXPECT_EQ(savedTable(fx), expected);
  }
}

// A name matches anywhere in the line, ignoring case on both sides: "!hi" is found inside
// "!HILARIOUS", and the stored "!Mixed" matches "!mixed". "!bye" comes last in the line but is
// answered first because it leads the table.
TEST(StoredCommands, EveryHeldNameAnswersInTableOrder) {
  test::Fixture fx;
  install(fx.state, {{"!bye", "See you"},
                     {"!hi", "Hello there"},
                     {"!Mixed", "mixed answer"},
                     {"!other", "never"}});
  const ChatLine line = ChatLine::make("!HILARIOUS, !mixed and !bye", "Viewer");
  ASSERT_TRUE(holdsStoredCommand(fx.state, line));
  answerStoredCommands(fx.state, line, fx.services);
  EXPECT_EQ(fx.chat.posts(), (std::vector<std::string>{"@Viewer See you", "@Viewer Hello there",
                                                       "@Viewer mixed answer"}));
}

TEST(StoredCommands, LinesWithoutANameOrEmptyLinesDoNotFire) {
  test::Fixture fx;
  install(fx.state, {{"!hi", "Hello"}});
  // The bare "hi" lacks the bang and "!h i" is split by a blank, so neither contains "!hi" as one
  // run.
  EXPECT_FALSE(holdsStoredCommand(fx.state, ChatLine::make("hi there !h i", "Viewer")));
  EXPECT_FALSE(holdsStoredCommand(fx.state, ChatLine::make("", "")));
  BotState none;
  EXPECT_FALSE(holdsStoredCommand(none, ChatLine::make("!hi", "Viewer")));
}

// The line is built before the edit and reused after it, so matching has to consult the current
// table. The name "!hey" is part of the add line itself, which is why that line fires.
TEST(StoredCommands, CommandAddedOnALineAnswersThatLine) {
  test::Fixture fx;
  const ChatLine line = ChatLine::make("!cmd add !hey Hello you", "Op");
  handleCommandEdit(fx.state, line, fx.services);
  ASSERT_TRUE(holdsStoredCommand(fx.state, line));
  answerStoredCommands(fx.state, line, fx.services);
  EXPECT_EQ(fx.chat.posts(), (std::vector<std::string>{"@Op Added command!hey", "@Op Hello you"}));
}

// Stored names follow the two fixed ones in insertion order, not sorted, so "!b" precedes "!a".
// The separator after "!uptime" remains even with an empty table, and "![it's]" is listed as
// "!its".
TEST(FixedAnswers, HelpListsNamesWithoutBracketsOrQuotes) {
  struct Case {
    Table table;
    std::string help;
  };
  const Case cases[] = {
      {{}, "Commands are: !pepes, !uptime, "},
      {{{"!a", "x"}}, "Commands are: !pepes, !uptime, !a"},
      {{{"!b", "x"}, {"![it's]", "y"}, {"!a", "z"}}, "Commands are: !pepes, !uptime, !b, !its, !a"},
  };
  for (const auto& c : cases) {
    test::Fixture fx;
    install(fx.state, c.table);
    answerHelp(fx.state, ChatLine::make("!help", "Viewer"), fx.services);
    EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{c.help});
  }
}

TEST(FixedAnswers, HelpReflectsAddsAndDeletes) {
  test::Fixture fx;
  for (const char* edit :
       {"!cmd add one 1", "!cmd add !two 2", "!cmd add three 3", "!cmd del one"}) {
    handleCommandEdit(fx.state, ChatLine::make(edit, "op"), fx.services);
  }
  // Drops the four edit confirmations so that only the help line is compared.
  fx.chat.clear();
  answerHelp(fx.state, ChatLine::make("!help", "op"), fx.services);
  EXPECT_EQ(fx.chat.posts(),
            std::vector<std::string>{"Commands are: !pepes, !uptime, !two, !three"});
}

TEST(FixedAnswers, PepesPostsThePageUnaddressed) {
  test::Fixture fx;
  fx.state.settings.endpoints.pepesPageUrl = "https://example.test/pepes.html";
  answerPepes(fx.state, ChatLine::make("!pepes", "Viewer"), fx.services);
  EXPECT_EQ(fx.chat.posts(), std::vector<std::string>{"https://example.test/pepes.html"});
}

}  // namespace
}  // namespace sk
