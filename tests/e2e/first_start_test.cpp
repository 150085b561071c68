// What a streamer trips over when starting the bot: a second bot in the same folder, a folder the
// bot cannot write, no config.ini, the example config copied unchanged, and values that are surely
// mistakes. The real binary against the simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// The file is opened in binary, so its bytes reach the test as they stand. That matters because
// the text is meant to stand for a plain copy of the example.
std::string exampleConfig() {
  std::ifstream in(std::string(SK_SOURCE_DIR) + "/config.example.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Matches the whole line, unlike Bot::countLines and Bot::waitForLine, which accept a substring. A
// message with one extra word therefore does not pass.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int connectionsAccepted(Sim& sim) {
  return sim.state().value("connectionsAccepted", 0);
}

// Credentials the simulator's tweet API accepts.
std::vector<std::string> tweetingSim() {
  return {"--option", "twitterConsumerKey=ck", "--option", "twitterConsumerSecret=cs",
          "--option", "twitterAccessToken=at", "--option", "twitterAccessTokenSecret=ats"};
}
// These values repeat the ones tweetingSim hands to the simulator, so a change to one list needs
// the same change in the other.
const Overrides kTweetOn = {{"twitter.tweetOnStreamStart", "true"},
                            {"twitter.consumerKey", "ck"},
                            {"twitter.consumerSecret", "cs"},
                            {"twitter.accessToken", "at"},
                            {"twitter.accessTokenSecet", "ats"}};

// The first bot is brought to its settled state, tweeted and subscribed, before anything is
// counted. Only then does the second start in the same folder, so any rise in tweets or
// connections afterwards can be put down to it.
TEST(FirstStart, ASecondBotInTheSameFolderRefusesBeforeItTweetsOrConnects) {
  BotRun r(kTweetOn, tweetingSim());
  r.startSubscribed();
  // This one tweet is the first bot's own. The same count is checked again after the second bot
  // has ended.
  ASSERT_EQ(r.sim.control("GET", "/_control/tweets")["tweets"].size(), 1u);
  const int connections = connectionsAccepted(r.sim);

  Bot second(r.dir.path());
  // waitExit also waits for the output to be collected, so the line checks below look at what the
  // second bot wrote up to its end.
  auto status = second.waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(hasLine(second.lines(),
                      "Another streamkeeper (process " + r.processId() +
                          ") is running in this folder: " + folderAsBotNamesIt(r.dir.path())))
      << second.output();
  // A bot that gets past its start checks prints this line, so a count of zero shows that the
  // second stopped earlier.
  EXPECT_EQ(second.countLines("Points System Enabled"), 0u) << second.output();
  EXPECT_EQ(r.sim.control("GET", "/_control/tweets")["tweets"].size(), 1u);
  // Compared with the earlier count and not with zero, since the first bot has connections of its
  // own.
  EXPECT_EQ(connectionsAccepted(r.sim), connections);

  // The first bot goes on alone: one answer per command.
  EXPECT_EQ(r.answersTo("alice", "!pepes"),
            std::vector<std::string>{r.sim.origin() + "/pepes.html"});
  EXPECT_TRUE(r.bot->running());
}

// A killed bot must not leave its folder blocked: the second start has to succeed without anyone
// tidying up by hand.
TEST(FirstStart, TheFolderIsFreeOnceItsBotIsKilled) {
  BotRun r;
  r.startSubscribed();
  // SIGKILL cannot be caught, so the bot gets no chance to clean up after itself.
  r.bot->kill(SIGKILL);
  // Without this wait the next start could meet a bot that is still ending.
  ASSERT_TRUE(r.bot->waitExit(kRunWait).has_value());
  r.start();  // waits until the simulator has dropped the killed bot's subscription
  r.waitSubscribed();
  // The whole content is compared, so leftovers of a longer process id would show. If "678" and a
  // line feed were written over "12345" and its line feed without truncating, a stray "5" line
  // would remain.
  EXPECT_EQ(r.dir.read("streamkeeper.lock"), r.processId() + "\n");
}

// Root writes anywhere; without the capabilities that let it, it meets the folder's mode as any
// user would, and the binary stays reachable wherever the build lives.
std::vector<std::string> asUserWithoutOverride() {
  std::vector<std::string> command = botCommand();
  // Everything goes in front of the bot's command, as setpriv runs the program named after its
  // options. The bare name is enough, because runProcess looks it up on PATH. A user other than
  // root gets the command unchanged.
  if (::geteuid() == 0)
    command.insert(command.begin(),
                   {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner"});
  return command;
}

TEST(FirstStart, AFolderThatCannotBeWrittenStopsTheStartNamingItAndWhy) {
  SK_SKIP_FOR_WINDOWS_BUILD(
      "Wine's server opens files for its programs with its own rights, and as root it may write "
      "any folder");
  Sim sim;
  WorkDir dir;
  // Has to come before the chmod, after which a user without override rights can no longer create
  // files here.
  dir.write("config.ini", sampleConfig(sim));
  // Mode 0555 still lets the bot enter the folder and read config.ini, so writing is the only
  // thing denied. Write permission is given back after the run because removing the folder's
  // contents needs it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Returns only once the process has been reaped, so the mode is not restored while the bot is
  // still trying the folder.
  ProcessResult run = runProcess(asUserWithoutOverride(), dir.path(), kRunWait);
  ::chmod(dir.path().c_str(), 0755);

  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string reason = botIsWindowsBuild() ? "Access denied" : "Permission denied";
  EXPECT_NE(run.output.find("Cannot write in the folder " + folderAsBotNamesIt(dir.path()) + " (" +
                            reason + ")"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Points System Enabled"), std::string::npos) << run.output;
  EXPECT_EQ(connectionsAccepted(sim), 0);
}

TEST(FirstStart, NoConfigSaysWhereItLookedAndWhatToDo) {
  WorkDir dir;
  Bot bot(dir.path());
  auto status = bot.waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << bot.output();
  EXPECT_EQ(*status, 1);
  const std::string config =
      folderAsBotNamesIt(dir.path()) + (botIsWindowsBuild() ? "\\" : "/") + "config.ini";
  const std::string reason = botIsWindowsBuild() ? "File not found" : "No such file or directory";
  const std::vector<std::string> expected = {
      "Missing section [variables] in config.ini",
      "Looked for " + config + " (" + reason +
          "). Copy config.example.ini to config.ini in the "
          "folder you start streamkeeper from and fill it in, or start streamkeeper from the "
          "folder that holds your config.ini."};
  // Comparing the complete output means that a further line, such as a second error, fails the
  // test too.
  EXPECT_EQ(bot.lines(), expected);
}

TEST(FirstStart, TheExampleCopiedUnchangedStopsBeforeConnectingNamingEachPlaceholder) {
  Sim sim;
  WorkDir dir;
  // Pointed at the simulator, so that a bot that went on would be seen connecting.
  dir.write("config.ini", exampleConfig() + "\n[endpoints]\nchatApiEndpoint = " + sim.origin() +
                              "/\nchatStreamEndpoint = " + sim.wsUrl() + "\n");
  Bot bot(dir.path());
  auto status = bot.waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << bot.output();
  EXPECT_EQ(*status, 1);
  const std::vector<std::string> expected = {
      "config.ini still holds the example's placeholders; write your own values for:",
      "  botAccountAuthKey in [variables]",
      "  streamerBlockchainUsername in [variables]",
      "  streamerDLiveDisplayName in [variables]",
      "  persistedQuery in [variables]",
      "  opList in [variables]: yourname",
      "  opList in [variables]: a_trusted_moderator"};
  EXPECT_EQ(bot.lines(), expected);
  // Checked after the exit, when this bot can no longer open a connection.
  EXPECT_EQ(connectionsAccepted(sim), 0);
}

// Anyone could register the example's operator names and run the operator commands.
TEST(FirstStart, AnExampleOperatorLeftInStopsBeforeConnecting) {
  Sim sim;
  WorkDir dir;
  // The leading line feed makes sampleConfig write each name on an indented line of its own. Both
  // names reach the bot as operators, yet only the example's may be reported, so "op" is missing
  // from the expected lines.
  dir.write("config.ini", sampleConfig(sim, {{"variables.opList", "\nop\na_trusted_moderator"}}));
  Bot bot(dir.path());
  auto status = bot.waitExit(kRunWait);
  ASSERT_TRUE(status.has_value()) << bot.output();
  EXPECT_EQ(*status, 1);
  const std::vector<std::string> expected = {
      "config.ini still holds the example's placeholders; write your own values for:",
      "  opList in [variables]: a_trusted_moderator"};
  EXPECT_EQ(bot.lines(), expected);
  EXPECT_EQ(connectionsAccepted(sim), 0);
}

// Three overrides give four warnings, because opList holds two separate mistakes: a name with
// capitals and a line with two names.
TEST(FirstStart, SurelyMistakenValuesAreWarnedAboutAndTheBotGoesOn) {
  BotRun r({{"extras.enablePoints", "True"},
            {"variables.opList", "\nop\nStreamer\nop, mod"},
            {"tts.ttsVoice", "\"female\""}});
  r.startSubscribed();
  ASSERT_TRUE(r.bot->waitForLine("Creating connection", kRunWait));
  const std::vector<std::string> expected = {
      "Warning: enablePoints in [extras] is True, which reads as off; write true to turn it on "
      "(only true in lower case is on)",
      "Warning: ttsVoice in [tts] is \"female\" with its quotes, which become part of the value; "
      "write female",
      "Warning: operator Streamer in opList has capitals and can never match (chat names are "
      "compared in lower case); write streamer",
      "Warning: opList line \"op, mod\" holds more than one name and can never match; write op "
      "and mod each on its own indented line",
      "Points System Enabled: False"};
  auto lines = r.bot->lines();
  // Guards the range below: with fewer lines than expected, begin() plus expected.size() would
  // point past the end.
  ASSERT_GE(lines.size(), expected.size()) << r.bot->output();
  // Only the first lines are compared, in order. What the bot prints later is left open.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // Warned, not changed: the value is used as written.
  EXPECT_TRUE(r.bot->waitForLine("TTS Voice: \"female\"", Millis(100)));
}

// opList is set to a single space because sampleConfig takes an empty value as an order to remove
// the key, which would test a missing opList and not an empty one.
TEST(FirstStart, MisspeltSwitchesCommentsNegativePointsAndNoOperatorsAreWarnedAboutOnly) {
  BotRun r({{"extras.enableGambling", "true # dice too"},
            {"tts.tts", "ture"},
            {"extras.pointsForLemon", "-10"},
            {"variables.opList", " "}});
  r.startSubscribed();
  const std::vector<std::string> expected = {
      "Warning: enableGambling in [extras] is \"true # dice too\": a # or ; after a value is part "
      "of the value, so this switch is off; put the comment on a line of its own",
      "Warning: tts in [tts] is ture, which reads as off; write true to turn it on or false to "
      "keep it off",
      "Warning: opList in [variables] is empty, so no one in the chat can use an operator "
      "command; write each operator's lower-case name on an indented line of its own",
      "Warning: pointsForLemon in [extras] is -10, which takes points away from whoever sends "
      "that gift; write 0 or more",
      "Points System Enabled: True",
      "Gambling System Enabled: False"};
  auto lines = r.bot->lines();
  ASSERT_GE(lines.size(), expected.size()) << r.bot->output();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  // The switches read as written: off.
  EXPECT_EQ(r.bot->countLines("TTS for chat Enabled: ture"), 1u) << r.bot->output();
  // The bot goes on and answers; with no operators an operator command is refused.
  EXPECT_EQ(r.answersTo("alice", "!pepes"),
            std::vector<std::string>{r.sim.origin() + "/pepes.html"});
  // The name "op" gets no special standing here, since the blank opList leaves nobody to match it.
  EXPECT_EQ(r.answersTo("op", "!cmd add !hi hello"),
            std::vector<std::string>{"@op You are not an OP!"});
}

}  // namespace
}  // namespace sk::e2e
