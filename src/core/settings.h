#pragma once
// Values read from config.ini at start-up. Keys of a feature that is off stay unset.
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

  Endpoints endpoints;

  // [testing] tickMillis: the workers' tick length; 1000 unless a test shortens it.
  int tickMillis = 1000;
};

// A switch is on exactly when its text is "true".
inline bool isSwitchOn(const std::string& text) {
  return text == "true";
}

// The sender key of actions from the control room's authenticated page. Keys made from display
// names are lower-cased, so no viewer can ever have this one (its capitals cannot survive).
inline constexpr const char* kControlRoomKey = "Control Room";

// Whether the key is on the operator list, or is the control room's.
bool isOperator(const Settings& settings, const std::string& senderKey);

}  // namespace sk
