/*
 * Checks how the text of config.ini becomes Settings, which errors a bad file gives, and who
 * passes as an operator. Most tests edit one base text with configWith, run it through readAll and
 * compare the result with baseSettings changed in the same way, or compare the ConfigError's
 * message. The base text and the base settings therefore have to be changed together. Options
 * outside readAll, such as posting limits and command options, are tested by calling their reader
 * directly on a short text. PrintTo stands in the namespace of Settings, where gtest finds it by
 * argument-dependent lookup.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "config/ini_file.h"
#include "core/chat_line.h"
#include "core/sender.h"
#include "util/errors.h"

namespace sk {

// Readable failures: the members by name.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{auth=" << s.botAccountAuthKey << " streamer=" << s.streamerBlockchainUsername
      << " display=" << s.streamerDLiveDisplayName << " hash=" << s.persistedQuery << " ops=[";
  // Quotes each name, so that an empty entry, such as the first one in the base settings, can be
  // seen in a failure message.
  for (const auto& op : s.opList) *os << "'" << op << "' ";
  *os << "] points=" << s.enablePoints << " gambling=" << s.enableGambling
      << " name=" << s.pointsSystemName << " perMinute=" << s.pointsPerMinute
      << " gifts=" << s.pointsForLemon << "/" << s.pointsForIceCream << "/" << s.pointsForDiamond
      << "/" << s.pointsForNinjaghini << "/" << s.pointsForNinjet << " based=" << s.enableBased
      << " steem=" << s.steemUsername << " autoLino=" << s.autoLinoToBased
      << " tweet=" << s.tweetOnStreamStart << " ttsDonations=" << s.ttsForDonations
      << " tts=" << s.tts << " voice=" << s.ttsVoice << " output=" << s.ttsOutput.value_or("-")
      << " chatApi=" << s.endpoints.chatApiEndpoint << " stream=" << s.endpoints.chatStreamEndpoint
      << " tick=" << s.tickMillis << " fresh=" << s.freshConnections << "}";
}

namespace {

// Edits find their place by exact text, so spacing, line ends and the order of keys here are part
// of what the cases rely on. The operators stand on indented lines below an empty opList line, and
// the sections for endpoints, testing, posting and commands are left out because a config may do
// without them.
const std::string kBase = R"([variables]
botAccountAuthKey = key
streamerBlockchainUsername = streamer
streamerDLiveDisplayName = Streamer
persistedQuery = 3a1f
opList =
    op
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
enableBased = false

[twitter]
tweetOnStreamStart = false

[tts]
ttsForDonations = false
tts = true
ttsVoice = female
)";

// What readAll must make of kBase. Members not set here are expected to keep the defaults of
// Settings, so a changed default shows up in these tests only where the text does not give the
// key.
Settings baseSettings() {
  Settings s;
  s.botAccountAuthKey = "key";
  s.streamerBlockchainUsername = "streamer";
  s.streamerDLiveDisplayName = "Streamer";
  s.persistedQuery = "3a1f";
  // The empty first entry comes from the key's own line, which holds nothing after the equals
  // sign; the names on the lines below follow it.
  s.opList = {"", "op", "streamer"};
  s.enablePoints = true;
  s.pointsSystemName = "Points";
  s.enableGambling = true;
  s.pointsPerMinute = 5;
  s.pointsForLemon = 10;
  s.pointsForIceCream = 20;
  s.pointsForDiamond = 100;
  s.pointsForNinjaghini = 1000;
  s.pointsForNinjet = 10000;
  s.tts = true;
  s.ttsVoice = "female";
  return s;
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The base config with each `from` text replaced by `to`; text that is not there fails the test.
std::string configWith(const Edits& edits) {
  // Works on a copy, edit by edit, so a later edit sees the result of the earlier ones. Only the
  // first place where the text occurs is replaced. The pair {kBase, ""} replaces everything and so
  // gives an empty config.
  std::string text = kBase;
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    if (at == std::string::npos) {
      // ADD_FAILURE and not a fatal check, because gtest's fatal checks return without a value and
      // cannot be used in a function that returns a string. The remaining edits are still applied.
      ADD_FAILURE() << "the base config has no " << from;
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

// Has to match the run of lines after enablePoints in kBase character for character, since it is
// used as text to be found and taken out in one piece.
const std::string kPointsKeys =
    "pointsSystemName = Points\nenableGambling = true\npointsPerMinute = 5\npointsForLemon = "
    "10\npointsForIceCream = 20\npointsForDiamond = 100\npointsForNinjaghini = "
    "1000\npointsForNinjet = 10000\n";

// Every read of the start-up, in its order.
Settings readAll(const std::string& text) {
  // The first read that fails throws and ends the run, so the order of the calls decides which of
  // several mistakes is reported.
  IniFile ini = IniFile::parse(text);
  Settings s;
  readEndpoints(ini, s.endpoints);
  readTestingSettings(ini, s);
  readStreamerSettings(ini, s);
  readPointsSettings(ini, s);
  // Comes before the gift switch: with enableBased on and both steemUsername and autoLinoToBased
  // missing, the error names steemUsername. The active key it returns is dropped here, as Settings
  // has no place for it.
  readTokenAccount(ini, s);
  readGiftRewardSwitch(ini, s);
  readOperators(ini, s);
  readTweetSwitch(ini, s);
  readSpeechSettings(ini, s);
  return s;
}

// Each case states only how its result differs from the base settings, and the comparison covers
// the rest, so an edit that also disturbs another setting fails. Two rules run through the cases:
// a switch is on only when written exactly "true", so "True" and "TRUE" are off, and a reference
// takes the value of another key in its section, so "%(botAccountAuthKey)s!" becomes "key!".
TEST(SettingsReading, GoodConfigs) {
  struct Case {
    const char* name;
    Edits edits;
    std::function<void(Settings&)> expect;  // applied to the base settings
  } cases[] = {
      {"the base", {}, [](Settings&) {}},
      {"points written True are off, and their keys are not needed",
       {{"enablePoints = true\n" + kPointsKeys, "enablePoints = True\n"}},
       [](Settings& s) {
         // Supplies the default name for points, so the case holds whatever that default is: with
         // points off the keys are not read, and the name must stay untouched.
         Settings off;
         s.enablePoints = false;
         s.pointsSystemName = off.pointsSystemName;
         // Gambling needs points: its key is gone from this text along with the others, and it
         // must be off without an error.
         s.enableGambling = false;
         s.pointsPerMinute = s.pointsForLemon = s.pointsForIceCream = s.pointsForDiamond =
             s.pointsForNinjaghini = s.pointsForNinjet = 0;
       }},
      {"gambling is off while points are on but it is not true",
       {{"enableGambling = true", "enableGambling = TRUE"}},
       [](Settings& s) { s.enableGambling = false; }},
      {"numbers with a sign",
       {{"pointsPerMinute = 5", "pointsPerMinute = -3"}},
       [](Settings& s) { s.pointsPerMinute = -3; }},
      {"token rewards on",
       {{"enableBased = false",
         "enableBased = true\nactiveKey = 5Jkey\nsteemUsername = sender\nautoLinoToBased = true"}},
       [](Settings& s) {
         // The text also has an activeKey, but no member is expected to hold it; a later test
         // checks where it goes.
         s.enableBased = true;
         s.steemUsername = "sender";
         s.autoLinoToBased = true;
       }},
      {"gift rewards count only with token rewards on",
       {{"enableBased = false", "enableBased = false\nautoLinoToBased = true"}},
       [](Settings&) {}},
      {"one operator on the key's own line",
       {{"opList =\n    op\n    streamer", "opList = op"}},
       [](Settings& s) { s.opList = {"op"}; }},
      {"an operator written with capitals is kept as written",
       {{"    streamer\n", "    Streamer\n"}},
       [](Settings& s) {
         // Only the spelling is tested here: the list keeps "Streamer" with its capital and is not
         // lower-cased when read.
         s.opList = {"", "op", "Streamer"};
       }},
      {"tweet on needs no keys here",
       {{"tweetOnStreamStart = false", "tweetOnStreamStart = true"}},
       [](Settings& s) { s.tweetOnStreamStart = true; }},
      {"speech switches and output folder",
       {{"ttsForDonations = false\ntts = true\nttsVoice = female",
         "ttsForDonations = true\ntts = True\nttsVoice = male\nttsOutput = speech"}},
       [](Settings& s) {
         // The two switches are written differently on purpose: "true" turns donations on, while
         // "True" leaves tts off although the base has it on.
         s.ttsForDonations = true;
         s.tts = false;
         s.ttsVoice = "male";
         s.ttsOutput = "speech";
       }},
      {"addresses and test settings",
       {{"[tts]",
         "[endpoints]\nchatApiEndpoint = http://127.0.0.1:9/\nsiteOrigin = "
         "http://127.0.0.1:9\n\n[testing]\ntickMillis = 5\nfreshConnections = "
         "true\n\n[tts]"}},
       [](Settings& s) {
         s.endpoints.chatApiEndpoint = "http://127.0.0.1:9/";
         s.endpoints.siteOrigin = "http://127.0.0.1:9";
         // Within the allowed range of 1 to 1000; the values just outside it, 0 and 1001, are
         // among the bad configs.
         s.tickMillis = 5;
         s.freshConnections = true;
       }},
      {"a reference within the section",
       {{"streamerDLiveDisplayName = Streamer",
         "streamerDLiveDisplayName = %(botAccountAuthKey)s!"}},
       [](Settings& s) { s.streamerDLiveDisplayName = "key!"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings expected = baseSettings();
    c.expect(expected);
    // A ConfigError is caught for each case, so one config that is wrongly refused is reported
    // with its message and the cases after it still run.
    try {
      EXPECT_EQ(readAll(configWith(c.edits)), expected);
    } catch (const ConfigError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The whole message is compared, since it is what tells the user which section or key to mend. The
// limits are tested at their edge: 9223372036854775808 is 2 to the power of 63, one more than a
// signed 64-bit number can hold, and it must be refused rather than wrap round. A missing points
// key is an error here because the base has points on.
TEST(SettingsReading, BadConfigsNameTheSectionOrKey) {
  struct Case {
    const char* name;
    Edits edits;
    // A std::string, so that comparing it with what() compares the characters; two plain C strings
    // under EXPECT_EQ would compare addresses.
    std::string error;
  } cases[] = {
      {"no file at all", {{kBase, ""}}, "Missing section [variables] in config.ini"},
      {"a streamer key missing",
       {{"persistedQuery = 3a1f\n", ""}},
       "Missing key persistedQuery in section [variables] of config.ini"},
      {"a points key missing while points are on",
       {{"pointsForNinjet = 10000\n", ""}},
       "Missing key pointsForNinjet in section [extras] of config.ini"},
      {"a points number in words",
       {{"pointsPerMinute = 5", "pointsPerMinute = five"}},
       "pointsPerMinute in [extras] is not a whole number: five"},
      {"a points number with a fraction",
       {{"pointsForLemon = 10", "pointsForLemon = 1.5"}},
       "pointsForLemon in [extras] is not a whole number: 1.5"},
      {"a points number beyond 64 bits",
       {{"pointsForDiamond = 100", "pointsForDiamond = 9223372036854775808"}},
       "pointsForDiamond in [extras] is not a whole number: 9223372036854775808"},
      {"no based section",
       {{"[based]\nenableBased = false\n", ""}},
       "Missing section [based] in config.ini"},
      {"token rewards on without the account",
       {{"enableBased = false", "enableBased = true\nactiveKey = k"}},
       "Missing key steemUsername in section [based] of config.ini"},
      {"token rewards on without the gift switch",
       {{"enableBased = false", "enableBased = true\nactiveKey = k\nsteemUsername = s"}},
       "Missing key autoLinoToBased in section [based] of config.ini"},
      {"no operators",
       {{"opList =\n    op\n    streamer\n", ""}},
       "Missing key opList in section [variables] of config.ini"},
      {"no voice",
       {{"ttsVoice = female\n", ""}},
       "Missing key ttsVoice in section [tts] of config.ini"},
      {"a tick of zero",
       {{"[tts]", "[testing]\ntickMillis = 0\n[tts]"}},
       "tickMillis must be 1 to 1000"},
      {"a tick above a second",
       {{"[tts]", "[testing]\ntickMillis = 1001\n[tts]"}},
       "tickMillis must be 1 to 1000"},
      {"a reference to nothing",
       {{"botAccountAuthKey = key", "botAccountAuthKey = %(nothing)s"}},
       "Cannot read key botAccountAuthKey in section [variables] of config.ini: it refers to the "
       "missing key nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readAll(configWith(c.edits));
      // Reached only when readAll did not throw, which for these configs is the failure.
      ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// The key is handed to the caller as the return value, and only when token rewards are on. The
// account name, by contrast, is stored in the settings.
TEST(SettingsReading, TheActiveKeyIsHandedOverNeverKept) {
  IniFile on =
      IniFile::parse(configWith({{"enableBased = false",
                                  "enableBased = true\nactiveKey = 5Jsecret\nsteemUsername "
                                  "= sender\nautoLinoToBased = false"}}));
  Settings settings;
  EXPECT_EQ(readTokenAccount(on, settings), "5Jsecret");
  EXPECT_EQ(settings.steemUsername, "sender");

  // The file still holds a key here, but with token rewards off the caller must get nothing, not
  // even an empty string.
  IniFile off = IniFile::parse(
      configWith({{"enableBased = false", "enableBased = false\nactiveKey = 5Jsecret"}}));
  Settings offSettings;
  EXPECT_EQ(readTokenAccount(off, offSettings), std::nullopt);
}

// "False" and "false" both give a switch that is off, so the settings alone cannot show how the
// user wrote it. The reader returns the raw text beside the parsed values for that reason.
TEST(SettingsReading, SpeechSwitchesAreAlsoGivenAsWrittenForTheReport) {
  IniFile ini = IniFile::parse(
      configWith({{"ttsForDonations = false\ntts = true", "ttsForDonations = False\ntts = true"}}));
  Settings settings;
  const WrittenSpeechSwitches written = readSpeechSettings(ini, settings);
  EXPECT_EQ(written.ttsForDonations, "False");
  EXPECT_EQ(written.tts, "true");
  EXPECT_FALSE(settings.ttsForDonations);
  EXPECT_TRUE(settings.tts);
}

// In the settings 0 means no limit, and it is reached by leaving the key or its value out. A
// written 0 is refused, as are fractions, negative numbers and numbers with words after them. The
// lowest length is tested from both sides: 20 is taken and 19 is not.
TEST(SettingsReading, PostingLimitsAreOffUnlessGivenAndWithinBounds) {
  struct Case {
    const char* section;
    std::int64_t postsPer30Seconds, maxPostLength;
    // Null for a text that must be read without error.
    const char* error;
  } cases[] = {
      {"", 0, 0, nullptr},
      {"[posting]\n", 0, 0, nullptr},
      {"[posting]\npostsPer30Seconds =\nmaxPostLength = \n", 0, 0, nullptr},
      {"[posting]\npostsPer30Seconds = 20\nmaxPostLength = 140\n", 20, 140, nullptr},
      {"[posting]\nmaxPostLength = 20\n", 0, 20, nullptr},
      {"[posting]\npostsPer30Seconds = 1\n", 1, 0, nullptr},
      {"[posting]\nmaxPostLength = 1\n", 0, 0,
       "maxPostLength in [posting] must be a whole number of at least 20: 1"},
      {"[posting]\nmaxPostLength = 19\n", 0, 0,
       "maxPostLength in [posting] must be a whole number of at least 20: 19"},
      {"[posting]\npostsPer30Seconds = 0\n", 0, 0,
       "postsPer30Seconds in [posting] must be a whole number of at least 1: 0"},
      {"[posting]\nmaxPostLength = -140\n", 0, 0,
       "maxPostLength in [posting] must be a whole number of at least 20: -140"},
      {"[posting]\nmaxPostLength = 140 characters\n", 0, 0,
       "maxPostLength in [posting] must be a whole number of at least 20: 140 characters"},
      {"[posting]\npostsPer30Seconds = 2.5\n", 0, 0,
       "postsPer30Seconds in [posting] must be a whole number of at least 1: 2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Settings settings;
    try {
      readPostingSettings(IniFile::parse(c.section), settings);
      // Fails when the text was accepted although the case expects a refusal.
      EXPECT_EQ(c.error, nullptr);
    } catch (const ConfigError& e) {
      // EXPECT_STREQ compares the characters and accepts a null pointer, so an unexpected error,
      // where c.error is null, is an ordinary failure and not a crash.
      EXPECT_STREQ(e.what(), c.error);
    }
    // Checked after a refusal as well: the refused value must not have been stored, so both limits
    // are still 0.
    EXPECT_EQ(settings.postsPer30Seconds, c.postsPer30Seconds);
    EXPECT_EQ(settings.maxPostLength, c.maxPostLength);
  }
}

// The two options have opposite defaults, and a value with a capital leaves each at its own:
// "False" keeps placeholders on, and "True" keeps the cooldown option off. Only the lower-case
// words change them.
TEST(SettingsReading, CommandOptionsKeepPlaceholdersOnAndCooldownsForOperatorsUnlessTold) {
  struct Case {
    const char* section;
    bool placeholders, moderatorsSkip;
  } cases[] = {
      {"", true, false},
      {"[commands]\n", true, false},
      {"[commands]\nplaceholders = false\nmoderatorsSkipCooldowns = true\n", false, true},
      {"[commands]\nplaceholders = False\nmoderatorsSkipCooldowns = True\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Settings settings;
    readCommandOptions(IniFile::parse(c.section), settings);
    EXPECT_EQ(settings.commandPlaceholders, c.placeholders);
    EXPECT_EQ(settings.moderatorsSkipCooldowns, c.moderatorsSkip);
  }
}

// Keys are lower-cased with full Unicode rules, which turn some non-ASCII letters into ASCII ones:
// such a display name must not pass for the operator it lower-cases to.
TEST(OperatorTest, LookAlikeNamesNeverPass) {
  Settings settings;
  settings.opList = {"kira", "sam", "\xC3\xBCnal", "i\xCC\x87ra"};  // ünal; i + combining dot
  struct Case {
    const char* name;
    // Written as UTF-8 bytes. The long s cases split the literal after the escape, because a hex
    // escape runs on through every hex digit and would swallow the "a" that follows.
    std::string sender;
    bool passes;
  } cases[] = {
      {"the operator as listed", "kira", true},
      {"the operator with capitals", "KiRa", true},
      {"a non-ASCII operator", "\xC3\x9Cnal", true},  // Ünal
      {"a non-ASCII operator in lower case", "\xC3\xBCnal", true},
      {"KELVIN SIGN for K", "\xE2\x84\xAAira", false},
      {"KELVIN SIGN with capitals", "\xE2\x84\xAAIRA", false},
      {"I with dot above lowers to i and a combining dot", "\xC4\xB0ra", false},
      {"fullwidth letters", "\xEF\xBD\x8B\xEF\xBD\x89\xEF\xBD\x92\xEF\xBD\x81", false},
      {"fullwidth capitals", "\xEF\xBC\xAB\xEF\xBC\xA9\xEF\xBC\xB2\xEF\xBC\xA1", false},
      {"long s for s",
       "\xC5\xBF"
       "am",
       false},
      {"long s with capitals",
       "\xC5\xBF"
       "AM",
       false},
      {"not listed", "mallory", false},
  };
  // Capitals are still forgiven where they are no disguise: "KiRa" passes for "kira", and a
  // capital Ü for the listed ü. The KELVIN SIGN also lowers to "k", yet its sender is refused.
  for (const Case& c : cases)
    EXPECT_EQ(isOperator(settings, ChatLine::make("!gift mallory 100", c.sender)), c.passes)
        << c.name;
  // The ledger's key is still the full lower-casing: the look-alike keeps its own balance's key.
  EXPECT_EQ(ChatLine::make("", "\xE2\x84\xAAira").senderKey, "kira");
  // The name "Streamer" is not in this list of operators, so the line passes by its key alone: the
  // control room's key is put in place of the one made from the name.
  ChatLine room = ChatLine::make("", "Streamer");
  room.senderKey = kControlRoomKey;
  EXPECT_TRUE(isOperator(settings, room));
}

}  // namespace
}  // namespace sk
