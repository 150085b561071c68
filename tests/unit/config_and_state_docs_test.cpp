// What a streamer reads (README.md, config.example.ini, the Windows readme) against what the bot
// reads from config.ini and keeps in its folder. The keys are not looked for in the sources: a
// config.ini with every feature on goes through every reader the start-up runs, and IniFile
// tells which (section, key) pairs they asked for. A key read but undocumented, an example key
// no reader asks for, or a state file missing from a backup list fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/state_file_list.h"
#include "config/config_checks.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "control/room/dashboard_settings.h"
#include "control/server/secrets.h"
#include "events/event_settings.h"
#include "providers/twitter/twitter_credentials.h"
#include "util/text.h"

namespace sk {
namespace {

using KeySet = std::set<IniFile::KeyAsked>;

std::string readFile(const std::string& relative) {
  std::ifstream in(std::string(SK_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every optional section present and every switch on, so that each reader reads all it can.
constexpr const char* kEveryFeatureOn = R"([variables]
botAccountAuthKey = bot-key
streamerBlockchainUsername = streamer
streamerDLiveDisplayName = Streamer
persistedQuery = 3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a
opList =
    streamer

[extras]
enablePoints = true
pointsSystemName = Points
enableGambling = true
pointsPerMinute = 5
pointsForLemon = 10
pointsForIceCream = 20
pointsForDiamond = 100
pointsForNinjaghini = 1000
pointsForNinjet = 10000

[based]
enableBased = true
activeKey = active-key
steemUsername = streamer
autoLinoToBased = true

[twitter]
tweetOnStreamStart = true
consumerKey = ck
consumerSecret = cs
accessToken = at
accessTokenSecet = ats

[tts]
ttsForDonations = true
tts = true
ttsVoice = female
ttsOutput = speech

[posting]
postsPer30Seconds = 20
maxPostLength = 140

[commands]
placeholders = true
moderatorsSkipCooldowns = true

[events]
followMessage = Thanks for the follow, $(user)!
subscriptionMessage = $(user) subscribed for $(months) months!
hostMessage = $(user) hosts with $(viewers) viewers!
followPoints = 50
subscriptionPoints = 500
speakEvents = true

[endpoints]
chatApiEndpoint = http://127.0.0.1:8080/
chatStreamEndpoint = ws://127.0.0.1:8080/
siteOrigin = http://127.0.0.1:8080
livePlaylistBase = http://127.0.0.1:8080
pepesPageUrl = http://127.0.0.1:8080/pepes.html
twitterApi = http://127.0.0.1:8080
steemNode = http://127.0.0.1:8080/steem
steemEngineApi = http://127.0.0.1:8080/steem-engine

[dashboard]
enableDashboard = true
dashboardPort = 8480
dashboardToken = 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
overlayKey = fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210

[testing]
tickMillis = 1000
freshConnections = true
)";

// Every read of config.ini that runBot (src/app/startup.cpp) makes, in its order. A new reader of
// config.ini gets its line here.
KeySet keysTheStartUpAsks() {
  IniFile ini = IniFile::parse(kEveryFeatureOn);
  KeySet asked;
  ini.recordKeysAsked(&asked);
  Settings settings;
  EXPECT_EQ(placeholderKeys(ini), std::vector<std::string>{});
  EXPECT_EQ(configWarnings(ini), std::vector<std::string>{});
  EXPECT_EQ(eventSettingWarnings(ini), std::vector<std::string>{});
  readEndpoints(ini, settings.endpoints);
  readTestingSettings(ini, settings);
  readStreamerSettings(ini, settings);
  readPostingSettings(ini, settings);
  readPointsSettings(ini, settings);
  EXPECT_TRUE(readTokenAccount(ini, settings).has_value());
  readGiftRewardSwitch(ini, settings);
  readOperators(ini, settings);
  readCommandOptions(ini, settings);
  const EventSettings events = readEventSettings(ini);
  readTweetSwitch(ini, settings);
  const TwitterCredentials credentials = readTwitterCredentials(ini);
  readSpeechSettings(ini, settings);
  const DashboardSettings dashboard = readDashboardSettings(ini);

  // The config above really turns everything on: a switch read as off would hide its keys.
  EXPECT_TRUE(settings.enablePoints && settings.enableGambling && settings.enableBased &&
              settings.autoLinoToBased && settings.tweetOnStreamStart && settings.tts &&
              settings.ttsForDonations && settings.ttsOutput && settings.moderatorsSkipCooldowns &&
              settings.freshConnections && settings.postsPer30Seconds > 0 &&
              settings.maxPostLength > 0);
  EXPECT_TRUE(events.present && events.speakEvents);
  EXPECT_EQ(credentials.accessTokenSecret, "ats");
  EXPECT_TRUE(dashboard.enabled && dashboard.token && dashboard.overlayKey);
  return asked;
}

// The example with its commented-out sections and keys ("# [events]", "# followPoints = 50")
// written in, so that they read as the streamer would write them.
std::string exampleWrittenIn() {
  static const std::regex commentedOut(R"(^[#;] ?(\[[A-Za-z]+\]|[A-Za-z][A-Za-z0-9]* *=.*)$)");
  const std::string example = readFile("config.example.ini");
  std::string out;
  for (std::string_view line : splitLines(example)) {
    const std::string text(line);
    std::smatch match;
    out += std::regex_match(text, match, commentedOut) ? match[1].str() : text;
    out += '\n';
  }
  return out;
}

// The (section, key) pairs an INI text writes, keys as written.
KeySet keysWritten(const std::string& text) {
  static const std::regex section(R"(^\[([^\]]+)\]\s*$)");
  static const std::regex key(R"(^([A-Za-z][A-Za-z0-9]*)\s*[=:].*$)");
  KeySet out;
  std::string current;
  for (std::string_view line : splitLines(text)) {
    const std::string written(line);
    std::smatch match;
    if (std::regex_match(written, match, section))
      current = match[1].str();
    else if (std::regex_match(written, match, key))
      out.emplace(current, match[1].str());
  }
  return out;
}

// The README's parts: the text between one heading and the next (code blocks are no headings).
std::vector<std::string> readmeParts() {
  const std::string readme = readFile("README.md");
  std::vector<std::string> parts(1);
  bool inCode = false;
  for (std::string_view line : splitLines(readme)) {
    if (line.starts_with("```")) inCode = !inCode;
    if (!inCode && line.starts_with("#")) parts.emplace_back();
    parts.back().append(line).append("\n");
  }
  return parts;
}

// `key`, or `key = ...` (a key shown with a value).
bool showsKey(const std::string& part, const std::string& key) {
  for (const std::string& form : {"`" + key + "`", "`" + key + " ", "`" + key + "="})
    if (part.find(form) != std::string::npos) return true;
  return false;
}

// A part of the README that names the section shows the key in backticks.
bool readmeDocuments(const std::vector<std::string>& parts, const IniFile::KeyAsked& asked) {
  const auto& [section, key] = asked;
  for (const std::string& part : parts)
    if (part.find("[" + section + "]") != std::string::npos && showsKey(part, key)) return true;
  return false;
}

std::string where(const IniFile::KeyAsked& key) {
  return key.second + " in [" + key.first + "]";
}

TEST(ConfigDocs, EveryKeyTheBotReadsIsInTheReadmeAndTheExample) {
  const KeySet asked = keysTheStartUpAsks();
  ASSERT_FALSE(asked.empty());
  const std::vector<std::string> parts = readmeParts();
  const KeySet example = keysWritten(exampleWrittenIn());
  for (const IniFile::KeyAsked& key : asked) {
    EXPECT_TRUE(readmeDocuments(parts, key))
        << where(key) << " is read but README.md has no part that names [" << key.first
        << "] and shows `" << key.second << "`";
    EXPECT_TRUE(example.count(key))
        << where(key) << " is read but config.example.ini has no " << key.second << " in ["
        << key.first << "] (written, or commented out as # " << key.second << " = ...)";
  }
}

TEST(ConfigDocs, EveryKeyOfTheExampleIsOneTheBotReads) {
  const KeySet asked = keysTheStartUpAsks();
  for (const IniFile::KeyAsked& key : keysWritten(exampleWrittenIn()))
    EXPECT_TRUE(asked.count(key)) << "config.example.ini offers " << where(key)
                                  << ", which no reader of the start-up asks for";
}

// Every backup list a streamer reads names config.ini and every file the bot keeps in its folder:
// the state files and the control room's overlay key.
TEST(StateFileDocs, EveryBackupListNamesEveryFileTheBotKeeps) {
  std::vector<std::string> files = {"config.ini", kOverlayKeyFile};
  for (const ListedStateFile& file : stateFileList())
    if (file.backedUp) files.push_back(file.kind->name);
  for (const char* doc : {"README.md", "packaging/windows/README-Windows.txt"}) {
    SCOPED_TRACE(doc);
    const std::string text = readFile(doc);
    const std::size_t from = text.find("Backups: ");
    ASSERT_NE(from, std::string::npos);
    const std::string list = text.substr(from, text.find("\n\n", from) - from);
    for (const std::string& name : files)
      EXPECT_NE(list.find(name), std::string::npos) << name << " is not in: " << list;
  }
}

}  // namespace
}  // namespace sk
