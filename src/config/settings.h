#pragma once
// Values read from config.ini at start-up, and the reading of them. Keys of a feature that is off
// stay unset.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sk {

// Service addresses; the [endpoints] section of config.ini overrides any of them.
struct Endpoints {
  std::string chatApiEndpoint = "https://graphigo.prd.dlive.tv/";
  std::string chatStreamEndpoint = "wss://graphigostream.prd.dlive.tv/";
  std::string siteOrigin = "https://dlive.tv";
  std::string livePlaylistBase = "https://live.prd.dlive.tv";
  std::string pepesPageUrl = "https://dlive.tv/pepes.html";
  std::string twitterApi = "https://api.twitter.com";
  std::string steemNode = "https://api.steemit.com";
  std::string steemEngineApi = "https://api.steem-engine.com/rpc";

  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

struct Settings {
  // [variables]
  std::string botAccountAuthKey;
  std::string streamerBlockchainUsername;
  std::string streamerDLiveDisplayName;
  std::string persistedQuery;
  std::vector<std::string> opList;

  // [extras]
  bool enablePoints = false;
  bool enableGambling = false;
  std::string pointsSystemName;
  std::int64_t pointsPerMinute = 0;
  std::int64_t pointsForLemon = 0;
  std::int64_t pointsForIceCream = 0;
  std::int64_t pointsForDiamond = 0;
  std::int64_t pointsForNinjaghini = 0;
  std::int64_t pointsForNinjet = 0;

  // [based]
  bool enableBased = false;
  std::string steemUsername;
  bool autoLinoToBased = false;  // only true when enableBased is on
  // activeKey is never kept here: it goes straight into the wallet.

  // [twitter]
  bool tweetOnStreamStart = false;

  // [tts]
  bool ttsForDonations = false;
  bool tts = false;
  std::string ttsVoice;
  std::optional<std::string> ttsOutput;  // [tts] ttsOutput: write utterances as files instead

  // [commands] (optional): $(name) placeholders in custom commands' answers (placeholders =
  // false posts them as written), and whether moderators pass commands' cooldowns.
  bool commandPlaceholders = true;
  bool moderatorsSkipCooldowns = false;

  // [posting], optional; 0 where the key is absent or empty: no limit.
  std::int64_t postsPer30Seconds = 0;
  std::int64_t maxPostLength = 0;  // in characters (Unicode code points)

  Endpoints endpoints;

  // [testing] tickMillis: the workers' tick length; 1000 unless a test shortens it.
  int tickMillis = 1000;
  // [testing] freshConnections: a new connection for every chat post instead of a kept one.
  bool freshConnections = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// A switch is on exactly when its text is "true".
inline bool isSwitchOn(const std::string& text) {
  return text == "true";
}

class IniFile;

// Reading config.ini into Settings, one function for each start-up step that reads keys, so that
// the start-up can report and act between them in its fixed order: a key that is missing stops the
// start-up only after everything before its read has happened. Each throws ConfigError naming the
// section or key that is missing or unreadable.
// A feature's own optional section is read by the feature: [events] (events/event_settings),
// [dashboard] (control/room/dashboard_settings), and the tweet's keys
// (providers/twitter/twitter_credentials); the start-up checks (config_checks) read keys too.
// tests/unit/config_and_state_docs_test.cpp runs every one of these readers and checks that each
// key they ask for is documented: a new reader gets its line there.

// [endpoints], optional: each address given replaces the live service's. They are read as
// written; whether plain traffic may go to them is the service layer's rule.
void readEndpoints(const IniFile& ini, Endpoints& endpoints);
// [testing], optional: what lets the tests run the workers fast and the posts on new connections.
void readTestingSettings(const IniFile& ini, Settings& settings);
// [variables]: the bot's key, the streamer's names and the hash of the post operation.
void readStreamerSettings(const IniFile& ini, Settings& settings);
// [extras]: the points switch and, while it is on, everything the points economy uses.
void readPointsSettings(const IniFile& ini, Settings& settings);
// [based]: the token switch and, while it is on, the sending account. The active key is returned,
// never kept in Settings; nullopt while token rewards are off.
std::optional<std::string> readTokenAccount(const IniFile& ini, Settings& settings);
// [based] autoLinoToBased, read once the wallet exists and only while token rewards are on.
void readGiftRewardSwitch(const IniFile& ini, Settings& settings);
// [variables] opList, one operator per line.
void readOperators(const IniFile& ini, Settings& settings);
// [twitter] tweetOnStreamStart; the four credentials are secrets, read only by the tweet
// (readTwitterCredentials, providers/twitter/twitter_credentials.h).
void readTweetSwitch(const IniFile& ini, Settings& settings);
// [commands], optional: without it, placeholders are filled (anything but "false" keeps them on)
// and only operators pass cooldowns.
void readCommandOptions(const IniFile& ini, Settings& settings);

// [posting], optional: postsPer30Seconds a whole number from 1 up and maxPostLength one from
// kMinPostLength (20) up, when given (a ConfigError names the key otherwise).
void readPostingSettings(const IniFile& ini, Settings& settings);

// The speech switches as written, for the start-up report, which shows a switch that is off as
// its text.
struct WrittenSpeechSwitches {
  std::string ttsForDonations, tts;
};
// [tts]: both switches, the voice and the optional output folder.
WrittenSpeechSwitches readSpeechSettings(const IniFile& ini, Settings& settings);

}  // namespace sk
