/*
 * Moves values from an IniFile into Settings and Endpoints, one group of keys at a time. Required
 * keys go through get(), which throws when they are missing; optional ones go through find() and
 * leave the existing value in place when absent. Within a function the order of reads decides
 * which missing key is reported first. readGiftRewardSwitch looks at enableBased, so
 * readTokenAccount has to run before it on the same Settings.
 */
#include "config/settings.h"

#include <algorithm>

#include "config/ini_file.h"
#include "util/errors.h"
#include "util/post_pieces.h"
#include "util/text.h"

namespace sk {

namespace {

// The error quotes the text as written, so this is unsuited to a key that holds a secret.
std::int64_t readWholeNumber(const IniFile& ini, const std::string& section,
                             const std::string& key) {
  std::string text = ini.get(section, key);
  auto value = parseWholeNumber(text);
  if (!value) throw ConfigError(key + " in [" + section + "] is not a whole number: " + text);
  return *value;
}

// A missing switch throws, while a present one with other text than "true" is simply off.
bool readSwitch(const IniFile& ini, const std::string& section, const std::string& key) {
  return isSwitchOn(ini.get(section, key));
}

}  // namespace

void readEndpoints(const IniFile& ini, Endpoints& endpoints) {
  struct Field {
    const char* key;
    // A pointer to member lets one loop fill the fields; a new address needs its row in the table
    // below.
    std::string Endpoints::*member;
  };
  static const Field fields[] = {
      {"chatApiEndpoint", &Endpoints::chatApiEndpoint},
      {"chatStreamEndpoint", &Endpoints::chatStreamEndpoint},
      {"siteOrigin", &Endpoints::siteOrigin},
      {"livePlaylistBase", &Endpoints::livePlaylistBase},
      {"pepesPageUrl", &Endpoints::pepesPageUrl},
      {"twitterApi", &Endpoints::twitterApi},
      {"steemNode", &Endpoints::steemNode},
      {"steemEngineApi", &Endpoints::steemEngineApi},
  };
  // Addresses that the file does not give keep the value endpoints already had.
  for (const Field& f : fields)
    if (auto value = ini.find("endpoints", f.key)) endpoints.*f.member = *value;
}

void readTestingSettings(const IniFile& ini, Settings& settings) {
  if (auto tick = ini.find("testing", "tickMillis")) {
    auto value = parseWholeNumber(*tick);
    // The range is checked on the 64-bit number, so the cast to int below cannot cut it.
    if (!value || *value < 1 || *value > 1000) throw ConfigError("tickMillis must be 1 to 1000");
    settings.tickMillis = static_cast<int>(*value);
  }
  if (auto fresh = ini.find("testing", "freshConnections"))
    settings.freshConnections = isSwitchOn(*fresh);
}

void readPostingSettings(const IniFile& ini, Settings& settings) {
  // A blank value counts as absent and leaves the limit alone. Writing 0 for postsPer30Seconds is
  // refused, since the least is 1; "no limit" is expressed by leaving the key out or empty.
  const auto readLimit = [&](const char* key, std::int64_t least, std::int64_t& limit) {
    const std::optional<std::string> text = ini.find("posting", key);
    if (!text || trimSpace(*text).empty()) return;
    const std::optional<std::int64_t> value = parseWholeNumber(*text);
    if (!value || *value < least)
      throw ConfigError(std::string(key) + " in [posting] must be a whole number of at least " +
                        wholeNumberText(least) + ": " + *text);
    limit = *value;
  };
  readLimit("postsPer30Seconds", 1, settings.postsPer30Seconds);
  // Every piece of a cut answer carries its address, so a piece must hold one and a word.
  readLimit("maxPostLength", static_cast<std::int64_t>(kMinPostLength), settings.maxPostLength);
}

void readStreamerSettings(const IniFile& ini, Settings& settings) {
  settings.botAccountAuthKey = ini.get("variables", "botAccountAuthKey");
  settings.streamerBlockchainUsername = ini.get("variables", "streamerBlockchainUsername");
  settings.streamerDLiveDisplayName = ini.get("variables", "streamerDLiveDisplayName");
  settings.persistedQuery = ini.get("variables", "persistedQuery");
}

void readPointsSettings(const IniFile& ini, Settings& settings) {
  settings.enablePoints = readSwitch(ini, "extras", "enablePoints");
  // Leaving here means that a file with points off may lack the other points keys, and that
  // enableGambling is not read.
  if (!settings.enablePoints) return;
  settings.pointsSystemName = ini.get("extras", "pointsSystemName");
  settings.enableGambling = readSwitch(ini, "extras", "enableGambling");
  settings.pointsPerMinute = readWholeNumber(ini, "extras", "pointsPerMinute");
  settings.pointsForLemon = readWholeNumber(ini, "extras", "pointsForLemon");
  settings.pointsForIceCream = readWholeNumber(ini, "extras", "pointsForIceCream");
  settings.pointsForDiamond = readWholeNumber(ini, "extras", "pointsForDiamond");
  settings.pointsForNinjaghini = readWholeNumber(ini, "extras", "pointsForNinjaghini");
  settings.pointsForNinjet = readWholeNumber(ini, "extras", "pointsForNinjet");
}

std::optional<std::string> readTokenAccount(const IniFile& ini, Settings& settings) {
  settings.enableBased = readSwitch(ini, "based", "enableBased");
  if (!settings.enableBased) return std::nullopt;
  // The key travels in a local and the return value, so a copy or comparison of Settings does not
  // involve it.
  std::string activeKey = ini.get("based", "activeKey");
  settings.steemUsername = ini.get("based", "steemUsername");
  return activeKey;
}

void readGiftRewardSwitch(const IniFile& ini, Settings& settings) {
  // With token rewards off the key may be missing, and autoLinoToBased keeps its default of false.
  if (settings.enableBased) settings.autoLinoToBased = readSwitch(ini, "based", "autoLinoToBased");
}

void readOperators(const IniFile& ini, Settings& settings) {
  const std::string opList = ini.get("variables", "opList");
  // Names are stored as written: capitals are not folded and blank lines are not filtered out, so
  // an entry can be empty.
  for (std::string_view name : splitLines(opList)) settings.opList.emplace_back(name);
}

void readTweetSwitch(const IniFile& ini, Settings& settings) {
  settings.tweetOnStreamStart = readSwitch(ini, "twitter", "tweetOnStreamStart");
}

void readCommandOptions(const IniFile& ini, Settings& settings) {
  // The test is the reverse of isSwitchOn(): "False" or an empty value leaves placeholders on.
  if (auto placeholders = ini.find("commands", "placeholders"))
    settings.commandPlaceholders = *placeholders != "false";
  if (auto moderators = ini.find("commands", "moderatorsSkipCooldowns"))
    settings.moderatorsSkipCooldowns = isSwitchOn(*moderators);
}

WrittenSpeechSwitches readSpeechSettings(const IniFile& ini, Settings& settings) {
  // Braces evaluate from left to right, so a missing ttsForDonations is reported before a missing
  // tts.
  WrittenSpeechSwitches written{ini.get("tts", "ttsForDonations"), ini.get("tts", "tts")};
  // The voice is required even when both switches are off.
  settings.ttsVoice = ini.get("tts", "ttsVoice");
  settings.ttsForDonations = isSwitchOn(written.ttsForDonations);
  settings.tts = isSwitchOn(written.tts);
  // The optional is taken over as it is, so an absent key stays distinct from an empty one.
  settings.ttsOutput = ini.find("tts", "ttsOutput");
  return written;
}

}  // namespace sk
