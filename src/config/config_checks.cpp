/*
 * Examines a loaded IniFile and returns findings as text for the streamer; nothing here prints,
 * stops the start or alters a value. placeholderKeys, configWarnings and respelledKeyHint read
 * through valueOf, switchOn and holdsKey, which absorb ConfigError, so a broken reference in one
 * key does not keep the others from being examined. The constant tables drive the loops: a new key
 * is a new row, and the order of rows is the order of the findings. Values shown in a message pass
 * through the secret flag or come from keys that hold no secret.
 */
#include "config/config_checks.h"

#include <optional>

#include "config/settings.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

// Holds bare pointers, so it is built from string literals. A Key made with {} has a null section,
// which placeholderKeys takes as "no condition".
struct Key {
  const char* section;
  const char* name;
};

// A value whose reference cannot be resolved is left to the read that needs it, which reports it
// in its turn; these checks only look at values that read.
std::optional<std::string> valueOf(const IniFile& ini, const Key& key) {
  try {
    return ini.find(key.section, key.name);
  } catch (const ConfigError&) {
    // Absent and unreadable look the same to the callers, and both are skipped.
    return std::nullopt;
  }
}

// Whether the key is written at all, whether or not its value reads.
bool holdsKey(const IniFile& ini, const Key& key) {
  try {
    return ini.find(key.section, key.name).has_value();
  } catch (const ConfigError&) {
    // find() throws ConfigError once it has located the raw value and fails to resolve it, so the
    // exception itself shows that the key is written.
    return true;
  }
}

// A switch that is absent or unreadable counts as off, so the keys depending on it are not
// examined.
bool switchOn(const IniFile& ini, const Key& key) {
  auto value = valueOf(ini, key);
  return value && isSwitchOn(*value);
}

// Gives, for example, "activeKey in [based]", with the key spelled as in the tables here, whatever
// case the file uses.
std::string where(const Key& key) {
  return std::string(key.name) + " in [" + key.section + "]";
}

// The size test comes first because front() and back() need a character, and because a lone quote
// mark would otherwise count as both ends. Mixed marks, as in "abc', do not count as quoted.
bool isQuoted(std::string_view value) {
  return value.size() >= 2 && value.front() == value.back() &&
         (value.front() == '"' || value.front() == '\'');
}

// Texts that surely meant "on" but read as off.
bool meantOn(const std::string& value) {
  // The value is compared with "true" before folding and the rest after it: "True" folds to "true"
  // and is reported, while "true" itself is not.
  const std::string lower = lowerCase(value);
  return value != "true" && (lower == "true" || lower == "yes" || lower == "on" || lower == "1");
}

// Texts that mean off and are off: nothing to tell.
bool meantOff(const std::string& value) {
  // Folding the case keeps "No" and "OFF" as quiet as "false".
  const std::string lower = lowerCase(value);
  return lower == "false" || lower == "no" || lower == "off" || lower == "0";
}

// A "#" or ";" behind a value is part of it, so a switch with a comment on its line is off
// whatever the comment's left side says.
bool holdsComment(const std::string& value) {
  // The parser drops a comment when the line starts with the mark, so "true # for now" arrives
  // here whole and is not equal to "true".
  return value.find_first_of("#;") != std::string::npos;
}

constexpr Key kSwitches[] = {
    {"extras", "enablePoints"},
    {"extras", "enableGambling"},
    {"based", "enableBased"},
    {"based", "autoLinoToBased"},
    {"twitter", "tweetOnStreamStart"},
    {"tts", "ttsForDonations"},
    {"tts", "tts"},
    {"dashboard", "enableDashboard"},
    {"events", "speakEvents"},
    {"commands", "moderatorsSkipCooldowns"},
};

// The secret flag decides whether the warning about quotes may print the value.
struct TextKey {
  Key key;
  bool secret;
};

// A credential must be marked true here, or its text would appear in a warning. The points keys
// stand in kNumbers as well: this table is checked for quotes, that one for the sign.
constexpr TextKey kTextKeys[] = {
    {{"variables", "botAccountAuthKey"}, true},
    {{"variables", "streamerBlockchainUsername"}, false},
    {{"variables", "streamerDLiveDisplayName"}, false},
    {{"variables", "persistedQuery"}, false},
    {{"extras", "pointsSystemName"}, false},
    {{"extras", "pointsPerMinute"}, false},
    {{"extras", "pointsForLemon"}, false},
    {{"extras", "pointsForIceCream"}, false},
    {{"extras", "pointsForDiamond"}, false},
    {{"extras", "pointsForNinjaghini"}, false},
    {{"extras", "pointsForNinjet"}, false},
    {{"based", "activeKey"}, true},
    {{"based", "steemUsername"}, false},
    {{"twitter", "consumerKey"}, true},
    {{"twitter", "consumerSecret"}, true},
    {{"twitter", "accessToken"}, true},
    {{"twitter", "accessTokenSecet"}, true},
    {{"tts", "ttsVoice"}, false},
    {{"tts", "ttsOutput"}, false},
    {{"events", "followMessage"}, false},
    {{"events", "subscriptionMessage"}, false},
    {{"events", "hostMessage"}, false},
};

// Call it after isQuoted() has said yes: with fewer than two characters the size subtraction would
// wrap around. A quoted bob is 5 characters long, so 3 are taken from position 1.
std::string unquoted(std::string_view value) {
  return std::string(value.substr(1, value.size() - 2));
}

// The names a line would hold if commas and blanks separated names, lower-cased.
std::vector<std::string> namesIn(std::string_view line) {
  std::vector<std::string> names;
  for (std::string_view word : splitWords(line)) {
    for (;;) {
      const std::size_t comma = word.find(',');
      // Without a comma the count is npos and the piece is the rest of the word. "Bob,,carol"
      // gives "bob", an empty piece that is dropped, and "carol".
      std::string_view piece = word.substr(0, comma);
      if (!piece.empty()) names.push_back(lowerCase(piece));
      if (comma == std::string_view::npos) break;
      word.remove_prefix(comma + 1);
    }
  }
  return names;
}

// The operators config.example.ini lists: whoever registers one of these names in the chat would
// be an operator of every bot that keeps them.
constexpr const char* kExampleOperators[] = {"yourname", "a_trusted_moderator"};

// Compares with case, so "YourName" is not taken for the example's operator; checkOperator reports
// its capitals instead.
bool isExampleOperator(std::string_view name) {
  for (const char* example : kExampleOperators)
    if (name == example) return true;
  return false;
}

// negativeMeans is spliced into a sentence after "which", so it has to start with a verb.
struct NumberKey {
  Key key;
  const char* negativeMeans;  // what a value below zero would do
};

constexpr NumberKey kNumbers[] = {
    {{"extras", "pointsPerMinute"}, "takes points away from every chatter every minute"},
    {{"extras", "pointsForLemon"}, "takes points away from whoever sends that gift"},
    {{"extras", "pointsForIceCream"}, "takes points away from whoever sends that gift"},
    {{"extras", "pointsForDiamond"}, "takes points away from whoever sends that gift"},
    {{"extras", "pointsForNinjaghini"}, "takes points away from whoever sends that gift"},
    {{"extras", "pointsForNinjet"}, "takes points away from whoever sends that gift"},
};

// Expects a value without surrounding quotes, since configWarnings deals with those first. The
// comment test precedes the others so that "true # on" gets advice about the comment rather than
// the general text.
void checkSwitch(const Key& key, const std::string& value, std::vector<std::string>& warnings) {
  if (value == "true" || meantOff(value)) return;
  if (holdsComment(value)) {
    warnings.push_back("Warning: " + where(key) + " is \"" + value +
                       "\": a # or ; after a value is part of the value, so this switch is off; "
                       "put the comment on a line of its own");
  } else if (meantOn(value)) {
    warnings.push_back("Warning: " + where(key) + " is " + value +
                       ", which reads as off; write true to turn it on (only true in lower "
                       "case is on)");
  } else {
    // An empty value is shown as the word "empty", which keeps the sentence readable.
    warnings.push_back("Warning: " + where(key) + " is " + (value.empty() ? "empty" : value) +
                       ", which reads as off; write true to turn it on or false to keep it off");
  }
}

// Adds at most one warning for a line: quotes, then several names, then capitals. The early
// returns keep "Alice, Bob" from being reported again for its capitals; the advice already gives
// the names in lower case.
void checkOperator(std::string_view name, std::vector<std::string>& warnings) {
  const std::string shown(name);
  if (isQuoted(name)) {
    warnings.push_back("Warning: operator " + shown +
                       " in opList keeps its quotes and can never match; write " +
                       lowerCase(unquoted(name)));
    return;
  }
  const std::vector<std::string> names = namesIn(name);
  // The search for a comma catches "bob,", which yields a single name but still differs from it.
  if (names.size() > 1 || name.find(',') != std::string_view::npos) {
    std::string each;
    // Joins the names for the advice: "Alice, bob" becomes "alice and bob".
    for (const std::string& n : names) each += (each.empty() ? "" : " and ") + n;
    warnings.push_back("Warning: opList line \"" + shown +
                       "\" holds more than one name and can never match; write " + each +
                       " each on its own indented line");
    return;
  }
  const std::string lower = lowerCase(name);
  if (lower != name) {
    warnings.push_back("Warning: operator " + shown +
                       " in opList has capitals and can never match (chat names are compared in "
                       "lower case); write " +
                       lower);
  }
}

}  // namespace

std::vector<std::string> placeholderKeys(const IniFile& ini) {
  struct Placeholder {
    Key key;
    const char* value;
    Key onlyWhen;  // the switch that calls for the key; no section when it is always read
  };
  static const Placeholder placeholders[] = {
      {{"variables", "botAccountAuthKey"}, "YOUR-BOT-ACCOUNT-KEY", {}},
      {{"variables", "streamerBlockchainUsername"}, "yourname", {}},
      {{"variables", "streamerDLiveDisplayName"}, "YourName", {}},
      {{"variables", "persistedQuery"},
       "0000000000000000000000000000000000000000000000000000000000000000",
       {}},
      {{"based", "activeKey"}, "", {"based", "enableBased"}},
      {{"based", "steemUsername"}, "", {"based", "enableBased"}},
      {{"twitter", "consumerKey"}, "", {"twitter", "tweetOnStreamStart"}},
      {{"twitter", "consumerSecret"}, "", {"twitter", "tweetOnStreamStart"}},
      {{"twitter", "accessToken"}, "", {"twitter", "tweetOnStreamStart"}},
      {{"twitter", "accessTokenSecet"}, "", {"twitter", "tweetOnStreamStart"}},
  };
  std::vector<std::string> found;
  for (const Placeholder& p : placeholders) {
    // With tweetOnStreamStart off, for example, the four [twitter] rows are passed over, since a
    // bot that does not tweet has no need of them.
    if (p.onlyWhen.section != nullptr && !switchOn(ini, p.onlyWhen)) continue;
    auto value = valueOf(ini, p.key);
    // The comparison is exact, and what gets reported is the key's place, not its value.
    if (value && *value == p.value) found.push_back(where(p.key));
  }
  // opList holds several names in one value, so it is compared line by line instead of through the
  // table.
  if (auto opList = valueOf(ini, {"variables", "opList"})) {
    for (std::string_view name : splitLines(*opList))
      if (isExampleOperator(name)) found.push_back("opList in [variables]: " + std::string(name));
  }
  return found;
}

std::vector<std::string> configWarnings(const IniFile& ini) {
  std::vector<std::string> warnings;
  // For a secret both the value and its unquoted form are held back; for other keys the advice
  // shows the exact text to write.
  auto quoted = [&](const Key& key, const std::string& value, bool secret) {
    if (secret) {
      warnings.push_back("Warning: " + where(key) +
                         " is written in quotes, which become part of the value; write it "
                         "without them");
    } else {
      warnings.push_back("Warning: " + where(key) + " is " + value +
                         " with its quotes, which become part of the value; write " +
                         unquoted(value));
    }
  };
  for (const Key& key : kSwitches) {
    auto value = valueOf(ini, key);
    if (!value) continue;
    // Quotes are tested first because a quoted true would otherwise reach the last branch of
    // checkSwitch, whose advice does not mention the quotes.
    if (isQuoted(*value)) {
      quoted(key, *value, false);
    } else {
      checkSwitch(key, *value, warnings);
    }
  }
  for (const TextKey& text : kTextKeys) {
    auto value = valueOf(ini, text.key);
    if (value && isQuoted(*value)) quoted(text.key, *value, text.secret);
  }
  if (auto opList = valueOf(ini, {"variables", "opList"})) {
    // Tells a list of blank lines from one with names. A missing opList does not get here, as
    // valueOf() returns nullopt for it.
    bool anyName = false;
    for (std::string_view name : splitLines(*opList)) {
      // A list that starts on the line below its key has an empty first line, which is no mistake.
      if (name.empty()) continue;
      anyName = true;
      checkOperator(name, warnings);
    }
    if (!anyName) {
      warnings.push_back(
          "Warning: opList in [variables] is empty, so no one in the chat can use an operator "
          "command; write each operator's lower-case name on an indented line of its own");
    }
  }
  for (const NumberKey& number : kNumbers) {
    auto value = valueOf(ini, number.key);
    if (!value) continue;
    auto read = parseWholeNumber(*value);  // text that is no number stops the start when read
    // Zero passes: it gives no points but takes none away.
    if (read && *read < 0) {
      warnings.push_back("Warning: " + where(number.key) + " is " + std::to_string(*read) +
                         ", which " + number.negativeMeans + "; write 0 or more");
    }
  }
  return warnings;
}

std::optional<std::string> respelledKeyHint(const IniFile& ini, const std::string& section,
                                            const std::string& key) {
  struct Respelling {
    const char* section;
    const char* read;     // the key as the bot reads it
    const char* written;  // how a streamer would expect it to be spelled
    const char* difference;
  };
  static const Respelling respellings[] = {
      {"twitter", "accessTokenSecet", "accessTokenSecret", "without the r"},
  };
  for (const Respelling& r : respellings) {
    // The section is compared with case and the key without, the same way IniFile matches them.
    if (section != r.section || lowerCase(key) != lowerCase(r.read)) continue;
    // holdsKey() is used instead of valueOf() so that the hint also appears when the misspelled
    // key's value has a broken reference.
    if (!holdsKey(ini, {r.section, r.written})) continue;
    return std::string("Found ") + r.written + " in [" + r.section + "]; the bot reads this key " +
           "spelled " + r.read + " (" + r.difference + "): rename " + r.written + " to " + r.read;
  }
  return std::nullopt;
}

// Puts the given path and reason into the advice unchanged and does not look at the disk itself.
std::string missingConfigAdvice(const std::string& path, const std::string& reason) {
  return "Looked for " + path + " (" + reason +
         "). Copy config.example.ini to config.ini in the folder you start streamkeeper from and "
         "fill it in, or start streamkeeper from the folder that holds your config.ini.";
}

}  // namespace sk
