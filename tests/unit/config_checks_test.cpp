/*
 * Runs placeholderKeys, configWarnings and respelledKeyHint over small config texts and compares
 * what they return word for word, order included. A text is either written out in its case or made
 * from the real config.example.ini by swapping lines, so rewording the example can fail tests here
 * too. The table tests parse each case with IniFile::parse, call one check and compare; cases
 * share only constant lists and edits. The test on secrets builds its configs from section, key
 * and quote style, and looks for what a warning must not contain.
 */
#include "config/config_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "config/ini_file.h"

namespace sk {
namespace {

// The bytes come back unconverted because of the binary mode, and exampleWith relies on lines
// ending in a bare newline. A file that cannot be opened gives an empty string here, which then
// shows up as missing lines in exampleWith.
std::string exampleConfig() {
  std::ifstream in(std::string(SK_SOURCE_DIR) + "/config.example.ini", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example with each `from` line replaced by `to`; a line that is not there fails the test.
std::string exampleWith(const std::vector<std::pair<std::string, std::string>>& edits) {
  // Edits run one after another on the same text, so a later edit searches what the earlier ones
  // left.
  std::string text = exampleConfig();
  for (const auto& [from, to] : edits) {
    // The newline ties the match to the end of a line: "consumerKey =" is found only where nothing
    // follows the equals sign. The start is not tied, so an edit must carry enough of the line to
    // be unique: the four spaces in "    yourname" keep it from matching
    // "streamerBlockchainUsername = yourname".
    const auto at = text.find(from + "\n");
    if (at == std::string::npos) {
      // A non-fatal failure, since the fatal gtest macros return without a value and cannot be
      // used in a function that returns a string. The remaining edits are still tried, so one run
      // names every missing line.
      ADD_FAILURE() << "the example has no line " << from;
      continue;
    }
    // Only from.size() characters are replaced, which leaves the matched newline in place and the
    // next line separate.
    text.replace(at, from.size(), to);
  }
  return text;
}

// In the order placeholderKeys reports them; the comparison is between vectors, so reordering
// these entries fails the test.
const std::vector<std::string> kVariablesPlaceholders = {
    "botAccountAuthKey in [variables]", "streamerBlockchainUsername in [variables]",
    "streamerDLiveDisplayName in [variables]", "persistedQuery in [variables]"};
// An operator entry carries the name after the key, because opList holds several names and each is
// reported by itself.
const std::vector<std::string> kOperatorPlaceholders = {
    "opList in [variables]: yourname", "opList in [variables]: a_trusted_moderator"};

// The first list is taken by value, so appending to it leaves the shared constants as they were.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Edits = std::vector<std::pair<std::string, std::string>>;

// The edits of `a` come first and those of `b` work on their result. A line that `a` has rewritten
// can no longer be found by its old text in `b`.
Edits plus(Edits a, const Edits& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The order matters, as cases below cut this list by position: entry 0 is the bot's key, entries 0
// to 3 are the single values of [variables], and entries 4 and 5 are the operators. Starting at
// begin() + 1 leaves only the key unfilled; stopping at begin() + 4 leaves only the operators. A
// new entry has to keep those cuts true.
const Edits kFilledIn = {
    {"botAccountAuthKey = YOUR-BOT-ACCOUNT-KEY", "botAccountAuthKey = k3y"},
    {"streamerBlockchainUsername = yourname", "streamerBlockchainUsername = jane"},
    {"streamerDLiveDisplayName = YourName", "streamerDLiveDisplayName = Jane"},
    {"persistedQuery = 0000000000000000000000000000000000000000000000000000000000000000",
     "persistedQuery = 3a1f6c9e0b7d42e58c1a9f3b6d0e7c2a5b8f1d4e7a0c3b6f9e2d5a8c1b4e7f0a"},
    {"    yourname", "    jane"},
    {"    a_trusted_moderator", "    sam"},
};

// An example value left in is reported whatever the switches say, but an empty key counts only
// while its switch is on: the filled-in example reports nothing, and changing enableBased to true
// adds activeKey and steemUsername. Operators are compared as whole names, so yourname_fan passes.
// Keys that are absent are not reported, and a value whose reference does not resolve is passed
// over without ending the check, so persistedQuery after it is still named.
TEST(ConfigPlaceholders, NamesEveryExampleValueLeftInAmongTheKeysTheSwitchesNeed) {
  const Edits basedOn = {{"enableBased = false", "enableBased = true"}};
  const Edits tweetOn = {{"tweetOnStreamStart = false", "tweetOnStreamStart = true"}};
  struct Case {
    const char* name;
    // Built while the table is being filled, before any case name is traced. A failed edit is
    // therefore identified by the line it quotes, not by the case.
    std::string config;
    std::vector<std::string> expected;
  } cases[] = {
      {"the example unchanged", exampleConfig(),
       joined(kVariablesPlaceholders, kOperatorPlaceholders)},
      {"filled in", exampleWith(kFilledIn), {}},
      {"only the key left",
       exampleWith(Edits(kFilledIn.begin() + 1, kFilledIn.end())),
       {"botAccountAuthKey in [variables]"}},
      // Anyone who registers one of these names in the chat would be an operator.
      {"only the example's operators left",
       exampleWith(Edits(kFilledIn.begin(), kFilledIn.begin() + 4)), kOperatorPlaceholders},
      {"one example operator beside a real one",
       "[variables]\nopList =\n    jane\n    a_trusted_moderator\n",
       {"opList in [variables]: a_trusted_moderator"}},
      {"names that only resemble the example's",
       "[variables]\nopList =\n    yourname_fan\n    a_trusted_moderator2\n    moderator\n",
       {}},
      {"token rewards on with empty keys",
       exampleWith(plus(kFilledIn, basedOn)),
       {"activeKey in [based]", "steemUsername in [based]"}},
      {"tweet on with empty keys",
       exampleWith(plus(kFilledIn, tweetOn)),
       {"consumerKey in [twitter]", "consumerSecret in [twitter]", "accessToken in [twitter]",
        "accessTokenSecet in [twitter]"}},
      {"tweet on, keys filled in",
       exampleWith(plus(kFilledIn, {tweetOn[0],
                                    {"consumerKey =", "consumerKey = a"},
                                    {"consumerSecret =", "consumerSecret = b"},
                                    {"accessToken =", "accessToken = c"},
                                    {"accessTokenSecet =", "accessTokenSecet = d"}})),
       {}},
      // A switch that is not exactly true keeps its feature off, and its keys are not needed.
      {"token rewards written True",
       exampleWith(plus(kFilledIn, {{basedOn[0].first, "enableBased = True"}})),
       {}},
      {"no file at all", "", {}},
      {"an unresolved reference is left to the read",
       "[variables]\nbotAccountAuthKey = %(nothing)s\npersistedQuery = "
       "0000000000000000000000000000000000000000000000000000000000000000\n",
       {"persistedQuery in [variables]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors must match in length as well, so an unexpected extra key fails just like a
    // missing one.
    EXPECT_EQ(placeholderKeys(IniFile::parse(c.config)), c.expected);
  }
}

// A switch falls into one of several groups: True, yes, 1 or ON get advice to write true; False,
// no, 0 or off pass silently; any other word, or nothing, gets advice for both true and false. A #
// or ; in the value, or quotes around all of it, takes precedence, so a value gets one warning. An
// opList line is split at commas and spaces, and lowering covers accented letters: ÉMILE becomes
// émile while héctor passes. Only a complete negative number warns, so "-10 # lemons" does not.
TEST(ConfigWarnings, OneLinePerSurelyMistakenValueSayingWhatToWrite) {
  struct Case {
    const char* name;
    std::string config;
    // Full sentences in the order the config writes the values. Changing the wording of a warning
    // means changing it here.
    std::vector<std::string> expected;
  } cases[] = {
      {"the example has none", exampleWith(kFilledIn), {}},
      {"switches that meant on",
       "[extras]\nenablePoints = True\nenableGambling = yes\n[based]\nenableBased = 1\n"
       "autoLinoToBased = ON\n[twitter]\ntweetOnStreamStart = TRUE\n[tts]\nttsForDonations = "
       "Yes\ntts = true\n",
       {"Warning: enablePoints in [extras] is True, which reads as off; write true to turn it on "
        "(only true in lower case is on)",
        "Warning: enableGambling in [extras] is yes, which reads as off; write true to turn it on "
        "(only true in lower case is on)",
        "Warning: enableBased in [based] is 1, which reads as off; write true to turn it on (only "
        "true in lower case is on)",
        "Warning: autoLinoToBased in [based] is ON, which reads as off; write true to turn it on "
        "(only true in lower case is on)",
        "Warning: tweetOnStreamStart in [twitter] is TRUE, which reads as off; write true to turn "
        "it on (only true in lower case is on)",
        "Warning: ttsForDonations in [tts] is Yes, which reads as off; write true to turn it on "
        "(only true in lower case is on)"}},
      {"switches that mean off are left alone",
       "[extras]\nenablePoints = False\nenableGambling = no\n[tts]\ntts = 0\nttsForDonations = "
       "off\n",
       {}},
      {"every switch written as read is left alone",
       "[extras]\nenablePoints = true\nenableGambling = false\n[based]\nenableBased = true\n"
       "autoLinoToBased = false\n[twitter]\ntweetOnStreamStart = false\n[tts]\nttsForDonations = "
       "true\ntts = false\n[dashboard]\nenableDashboard = true\n",
       {}},
      {"switches that are no word the bot reads",
       "[extras]\nenablePoints = ture\nenableGambling = treu\n[based]\nenableBased = enabled\n"
       "autoLinoToBased =\n[dashboard]\nenableDashboard = flase\n",
       {"Warning: enablePoints in [extras] is ture, which reads as off; write true to turn it on "
        "or false to keep it off",
        "Warning: enableGambling in [extras] is treu, which reads as off; write true to turn it "
        "on or false to keep it off",
        "Warning: enableBased in [based] is enabled, which reads as off; write true to turn it on "
        "or false to keep it off",
        "Warning: autoLinoToBased in [based] is empty, which reads as off; write true to turn it "
        "on or false to keep it off",
        "Warning: enableDashboard in [dashboard] is flase, which reads as off; write true to turn "
        "it on or false to keep it off"}},
      // The comment is part of the value, so even "true" in front of it is off.
      {"switches with a comment behind them",
       "[extras]\nenablePoints = true # on\n[twitter]\ntweetOnStreamStart = false ; not yet\n"
       "[tts]\nttsForDonations = True #yes\ntts = #true\n",
       {"Warning: enablePoints in [extras] is \"true # on\": a # or ; after a value is part of the "
        "value, so this switch is off; put the comment on a line of its own",
        "Warning: tweetOnStreamStart in [twitter] is \"false ; not yet\": a # or ; after a value "
        "is part of the value, so this switch is off; put the comment on a line of its own",
        "Warning: ttsForDonations in [tts] is \"True #yes\": a # or ; after a value is part of "
        "the value, so this switch is off; put the comment on a line of its own",
        "Warning: tts in [tts] is \"#true\": a # or ; after a value is part of the value, so this "
        "switch is off; put the comment on a line of its own"}},
      {"quoted values, a secret's value never shown",
       "[variables]\nbotAccountAuthKey = \"s3cret\"\nstreamerDLiveDisplayName = 'Jane'\n"
       "[twitter]\nconsumerSecret = 'hush'\n[tts]\nttsVoice = \"female\"\n",
       {"Warning: botAccountAuthKey in [variables] is written in quotes, which become part of the "
        "value; write it without them",
        "Warning: streamerDLiveDisplayName in [variables] is 'Jane' with its quotes, which become "
        "part of the value; write Jane",
        "Warning: consumerSecret in [twitter] is written in quotes, which become part of the "
        "value; write it without them",
        "Warning: ttsVoice in [tts] is \"female\" with its quotes, which become part of the value; "
        "write female"}},
      {"a quoted switch is one warning, not two",
       "[tts]\ntts = \"true\"\n",
       {"Warning: tts in [tts] is \"true\" with its quotes, which become part of the value; write "
        "true"}},
      {"quotes inside a value are the value's own",
       "[extras]\npointsSystemName = \"Big\" Points\n",
       {}},
      {"operators that can never match",
       "[variables]\nopList =\n    alice\n    Bob\n    carol, dave\n    erin frank\n    \"gina\"\n"
       "    héctor\n    ÉMILE\n",
       {"Warning: operator Bob in opList has capitals and can never match (chat names are compared "
        "in lower case); write bob",
        "Warning: opList line \"carol, dave\" holds more than one name and can never match; write "
        "carol and dave each on its own indented line",
        "Warning: opList line \"erin frank\" holds more than one name and can never match; write "
        "erin and frank each on its own indented line",
        "Warning: operator \"gina\" in opList keeps its quotes and can never match; write gina",
        "Warning: operator ÉMILE in opList has capitals and can never match (chat names are "
        "compared in lower case); write émile"}},
      {"a name with a trailing comma",
       "[variables]\nopList = Zed,\n",
       {"Warning: opList line \"Zed,\" holds more than one name and can never match; write zed "
        "each on its own indented line"}},
      {"an empty opList",
       "[variables]\nopList =\n",
       {"Warning: opList in [variables] is empty, so no one in the chat can use an operator "
        "command; write each operator's lower-case name on an indented line of its own"}},
      {"an opList of blank lines",
       "[variables]\nopList =\n    \n\n",
       {"Warning: opList in [variables] is empty, so no one in the chat can use an operator "
        "command; write each operator's lower-case name on an indented line of its own"}},
      {"no opList is left to the read", "[variables]\nbotAccountAuthKey = k3y\n", {}},
      {"negative numbers",
       "[extras]\npointsPerMinute = -5\npointsForLemon = -10\npointsForIceCream = -1\n"
       "pointsForDiamond = -100\npointsForNinjaghini = -1000\npointsForNinjet = -10000\n",
       {"Warning: pointsPerMinute in [extras] is -5, which takes points away from every chatter "
        "every minute; write 0 or more",
        "Warning: pointsForLemon in [extras] is -10, which takes points away from whoever sends "
        "that gift; write 0 or more",
        "Warning: pointsForIceCream in [extras] is -1, which takes points away from whoever sends "
        "that gift; write 0 or more",
        "Warning: pointsForDiamond in [extras] is -100, which takes points away from whoever "
        "sends that gift; write 0 or more",
        "Warning: pointsForNinjaghini in [extras] is -1000, which takes points away from whoever "
        "sends that gift; write 0 or more",
        "Warning: pointsForNinjet in [extras] is -10000, which takes points away from whoever "
        "sends that gift; write 0 or more"}},
      // None pays nothing: that can be meant.
      {"zero and positive numbers are left alone",
       "[extras]\npointsPerMinute = 0\npointsForLemon = 0\npointsForIceCream = +20\n"
       "pointsForDiamond = 100\npointsForNinjaghini = 1000\npointsForNinjet = 10000\n",
       {}},
      {"text that is no number is left to the read",
       "[extras]\npointsPerMinute = -five\npointsForLemon = -10 # lemons\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected list checks silence: a harmless value that starts to draw a warning fails
    // here.
    EXPECT_EQ(configWarnings(IniFile::parse(c.config)), c.expected);
  }
}

// Quotes are the mistake used here because they draw a warning on keys that are not switches. Six
// keys in two quote styles make twelve configs.
TEST(ConfigWarnings, NeverShowASecret) {
  const std::string secret = "s3cr3t-Value";
  // Each entry holds the section line and the key together, so appending " = ", the quoted value
  // and a newline makes a complete config, such as [based] followed by activeKey = "s3cr3t-Value".
  for (const char* where :
       {"[variables]\nbotAccountAuthKey", "[based]\nactiveKey", "[twitter]\nconsumerKey",
        "[twitter]\nconsumerSecret", "[twitter]\naccessToken", "[twitter]\naccessTokenSecet"}) {
    for (const std::string& written : {"\"" + secret + "\"", "'" + secret + "'"}) {
      auto warnings = configWarnings(IniFile::parse(std::string(where) + " = " + written + "\n"));
      // Fatal on purpose: with no warning there would be no element to index, and a check that
      // stayed silent would otherwise count as hiding the value.
      ASSERT_EQ(warnings.size(), 1u) << where;
      // The search is for the bare value, without quotes, so advice that repeated it with the
      // quotes removed would be caught too.
      EXPECT_EQ(warnings[0].find(secret), std::string::npos) << warnings[0];
    }
  }
}

// The hint depends on the key asked for, the section and the written name, not on the value: "50%"
// still gets it. Letter case in the file is ignored, yet the hint spells the key its usual way, so
// ACCESSTOKENSECRET yields the same text. The same name under [based] does not help a lookup in
// [twitter].
TEST(ConfigRespelledKeyHint, NamesTheSpellingTheBotReadsWhenTheUsualOneIsWritten) {
  // Shared by the three cases that expect a hint. It holds the two spellings and the section but
  // not the value, which is a secret.
  const std::string hint =
      "Found accessTokenSecret in [twitter]; the bot reads this key spelled accessTokenSecet "
      "(without the r): rename accessTokenSecret to accessTokenSecet";
  struct Case {
    const char* name;
    std::string config;
    // The key as the bot spells it, passed as the one being looked for. Asking for consumerKey
    // gives no hint even though accessTokenSecret is in the section.
    const char* key;
    // No value means that no hint is given, which is distinct from a hint with empty text.
    std::optional<std::string> expected;
  } cases[] = {
      {"written the usual way", "[twitter]\naccessTokenSecret = s3cr3t-Value\n", "accessTokenSecet",
       hint},
      {"in other capitals", "[twitter]\nACCESSTOKENSECRET = s3cr3t-Value\n", "accessTokenSecet",
       hint},
      {"even when its value does not read", "[twitter]\naccessTokenSecret = 50%\n",
       "accessTokenSecet", hint},
      {"another key missing", "[twitter]\naccessTokenSecret = s3cr3t-Value\n", "consumerKey",
       std::nullopt},
      {"nothing like it written", "[twitter]\naccessToken = t\n", "accessTokenSecet", std::nullopt},
      {"in another section", "[twitter]\n[based]\naccessTokenSecret = s3cr3t-Value\n",
       "accessTokenSecet", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The section is fixed to twitter for each case, so the case that writes the key under [based]
    // tests the section boundary.
    EXPECT_EQ(respelledKeyHint(IniFile::parse(c.config), "twitter", c.key), c.expected);
  }
}

}  // namespace
}  // namespace sk
