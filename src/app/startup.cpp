#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch_table.h"
#include "commands/timed_message.h"
#include "control/control_room.h"
#include "core/console.h"
#include "core/echo_guard.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "core/ini_file.h"
#include "core/settings.h"
#include "core/sleep_ticker.h"
#include "core/state_files.h"
#include "core/system_random.h"
#include "core/text.h"
#include "points/activity_worker.h"
#include "service/chat_client.h"
#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/twitter.h"
#include "service/websocket_feed.h"
#include "speech/speech_engine_factory.h"
#include "speech/speech_rules.h"
#include "tokens/steem/steem_wallet.h"

namespace sk {

namespace {

const char* trueFalse(bool on) {
  return on ? "True" : "False";
}

std::int64_t readWholeNumber(const IniFile& ini, const std::string& section,
                             const std::string& key) {
  std::string text = ini.get(section, key);
  auto value = parseWholeNumber(text);
  if (!value) throw ConfigError(key + " in [" + section + "] is not a whole number: " + text);
  return *value;
}

bool readSwitch(const IniFile& ini, const std::string& section, const std::string& key) {
  return isSwitchOn(ini.get(section, key));
}

// The optional [endpoints] section overrides the live service addresses; plain http:// and
// ws:// are refused unless they point at this machine.
void readEndpoints(const IniFile& ini, Endpoints& endpoints) {
  struct Field {
    const char* key;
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
  for (const Field& f : fields) {
    if (auto value = ini.find("endpoints", f.key)) endpoints.*f.member = *value;
    if (f.member != &Endpoints::pepesPageUrl) requireSafeEndpoint(f.key, endpoints.*f.member);
  }
}

void readTestingSettings(const IniFile& ini, Settings& settings, bool& freshConnections) {
  if (auto tick = ini.find("testing", "tickMillis")) {
    auto value = parseWholeNumber(*tick);
    if (!value || *value < 1 || *value > 1000) throw ConfigError("tickMillis must be 1 to 1000");
    settings.tickMillis = static_cast<int>(*value);
  }
  if (auto fresh = ini.find("testing", "freshConnections")) freshConnections = isSwitchOn(*fresh);
}

struct Clients {
  std::unique_ptr<BeastHttpClient> chatHttp;
  std::unique_ptr<BeastHttpClient> playlistHttp;
  std::unique_ptr<BeastHttpClient> serviceHttp;  // tweet and Steem RPC
};

Clients makeClients(bool freshConnections) {
  using std::chrono::milliseconds;
  Clients c;
  BeastHttpClient::Options chat;
  chat.connectTimeout = milliseconds(10'000);
  chat.totalTimeout = milliseconds(20'000);
  chat.freshConnections = freshConnections;
  c.chatHttp = std::make_unique<BeastHttpClient>(chat);
  BeastHttpClient::Options playlists;
  playlists.connectTimeout = milliseconds(10'000);
  playlists.totalTimeout = milliseconds(10'000);
  c.playlistHttp = std::make_unique<BeastHttpClient>(playlists);
  BeastHttpClient::Options service;
  service.connectTimeout = milliseconds(10'000);
  service.totalTimeout = milliseconds(20'000);
  c.serviceHttp = std::make_unique<BeastHttpClient>(service);
  return c;
}

[[noreturn]] void stopWithError(Console& console, const std::string& what) {
  console.flush();
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  // Workers may be running; they end with the process.
  std::_Exit(1);
}

}  // namespace

int runBot() {
  Console console(stdout);
  try {
    // 1. The speech engine exists before anything else, whatever the settings say.
    std::unique_ptr<BotSpeechEngine> speech = createSpeechEngine();

    // 2. Settings.
    IniFile ini = IniFile::load("config.ini");
    auto state = std::make_unique<BotState>();
    Settings& settings = state->settings;
    bool freshConnections = false;
    readEndpoints(ini, settings.endpoints);
    readTestingSettings(ini, settings, freshConnections);
    Clients clients = makeClients(freshConnections);

    // 3.
    settings.botAccountAuthKey = ini.get("variables", "botAccountAuthKey");
    settings.streamerBlockchainUsername = ini.get("variables", "streamerBlockchainUsername");
    settings.streamerDLiveDisplayName = ini.get("variables", "streamerDLiveDisplayName");
    settings.persistedQuery = ini.get("variables", "persistedQuery");

    // 4, 5. Points.
    settings.enablePoints = readSwitch(ini, "extras", "enablePoints");
    if (settings.enablePoints) {
      settings.pointsSystemName = ini.get("extras", "pointsSystemName");
      settings.enableGambling = readSwitch(ini, "extras", "enableGambling");
      settings.pointsPerMinute = readWholeNumber(ini, "extras", "pointsPerMinute");
      settings.pointsForLemon = readWholeNumber(ini, "extras", "pointsForLemon");
      settings.pointsForIceCream = readWholeNumber(ini, "extras", "pointsForIceCream");
      settings.pointsForDiamond = readWholeNumber(ini, "extras", "pointsForDiamond");
      settings.pointsForNinjaghini = readWholeNumber(ini, "extras", "pointsForNinjaghini");
      settings.pointsForNinjet = readWholeNumber(ini, "extras", "pointsForNinjet");
    }
    console.lineNow(std::string("Points System Enabled: ") + trueFalse(settings.enablePoints));
    console.lineNow(std::string("Gambling System Enabled: ") + trueFalse(settings.enableGambling));

    // 6, 7. Token rewards. The active key goes straight into the wallet and is not kept here.
    std::unique_ptr<TokenWallet> wallet;
    settings.enableBased = readSwitch(ini, "based", "enableBased");
    if (settings.enableBased) {
      std::string activeKey = ini.get("based", "activeKey");
      settings.steemUsername = ini.get("based", "steemUsername");
      wallet = createSteemWallet(activeKey, settings.steemUsername, *clients.serviceHttp,
                                 settings.endpoints);
      std::fill(activeKey.begin(), activeKey.end(), '\0');
      settings.autoLinoToBased = readSwitch(ini, "based", "autoLinoToBased");
    }
    console.lineNow(std::string("Based system Enabled: ") + trueFalse(settings.enableBased));

    // 8.
    StateFiles files(".", console);
    files.loadSteemAccounts(*state);
    console.flush();

    // 9.
    const std::string opList = ini.get("variables", "opList");
    for (std::string_view name : splitLines(opList)) settings.opList.emplace_back(name);

    // 10. The start-up tweet.
    settings.tweetOnStreamStart = readSwitch(ini, "twitter", "tweetOnStreamStart");
    if (settings.tweetOnStreamStart) {
      console.lineNow("Tweet on stream start enabled!");
      TwitterCredentials credentials{
          ini.get("twitter", "consumerKey"), ini.get("twitter", "consumerSecret"),
          ini.get("twitter", "accessToken"), ini.get("twitter", "accessTokenSecet")};
      postStartupTweet(*clients.serviceHttp, credentials, settings.endpoints.twitterApi,
                       "Streaming now on DLive! " + settings.endpoints.siteOrigin + "/" +
                           settings.streamerDLiveDisplayName);
      console.lineNow("Tweet posted!");
    } else {
      console.lineNow("Tweet on stream start disabled, not posting tweet");
    }

    // 11. Speech settings; the report shows switches that are off as written.
    std::string ttsForDonations = ini.get("tts", "ttsForDonations");
    std::string tts = ini.get("tts", "tts");
    settings.ttsVoice = ini.get("tts", "ttsVoice");
    settings.ttsForDonations = isSwitchOn(ttsForDonations);
    settings.tts = isSwitchOn(tts);
    settings.ttsOutput = ini.find("tts", "ttsOutput");
    console.lineNow("TTS for donations Enabled: " +
                    (settings.ttsForDonations ? std::string("True") : ttsForDonations));
    console.lineNow("TTS for chat Enabled: " + (settings.tts ? std::string("True") : tts));
    console.lineNow("TTS Voice: " + settings.ttsVoice);
    if (settings.ttsOutput) speech->setOutputDirectory(*settings.ttsOutput);

    // 12.
    if (settings.ttsVoice == "female") {
      try {
        speech->setVoice(kFemaleVoiceId);
      } catch (const std::exception&) {
        console.lineNow("Could not set TTS voice to female");
      }
    }

    // The control room, only when [dashboard] turns it on: its two addresses are printed here,
    // and a port already taken stops the start-up.
    std::unique_ptr<ControlRoom> controlRoom = ControlRoom::open(ini, *state, console, ".");

    // 13, 14. BotState starts with every event stopped; then the stored tables.
    files.loadCommands(*state);
    files.loadPoints(*state);
    files.loadGiveaway(*state);
    console.flush();

    // Chat posts are recorded so the service's echo of them is recognised.
    EchoGuard echo;
    GraphqlChatClient chatClient(*clients.chatHttp, settings, console);
    EchoRecordingSink chat(chatClient, echo);
    SystemRandom random;
    Services services{chat,         console,     files, random, clients.playlistHttp.get(),
                      wallet.get(), speech.get()};

    // Before the workers: the control room then sees every line the console is given.
    if (controlRoom) controlRoom->attach(services, buildLoopParts());

    // 15. Workers.
    SleepTicker activityTicker(settings.tickMillis);
    SleepTicker timedTicker(settings.tickMillis);
    ActivityWorker activity(*state, files, console, activityTicker);
    TimedMessageWorker timed(*state, chat, timedTicker);
    std::jthread activityThread([&](std::stop_token stop) { activity.run(stop); });
    std::jthread timedThread([&](std::stop_token stop) { timed.run(stop); });

    // 16. The first connection must open, or there is no bot to run.
    Backoff::Sleep pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    WebSocketChatFeed::Options feedOptions;
    if (controlRoom) {
      feedOptions = controlRoom->feedOptions(feedOptions);
      pause = [&](std::chrono::milliseconds d) { controlRoom->pause(d); };
    }
    WebSocketChatFeed feed(settings, feedOptions);
    EventLoop loop(*state, services, feed, buildLoopParts(), &echo, Backoff(pause));
    if (controlRoom) {
      loop.setObserver(&controlRoom->observer());
      controlRoom->start();
    }
    try {
      loop.createConnection();
    } catch (const std::exception& e) {
      stopWithError(console, e.what());
    }

    // 17.
    loop.run();
  } catch (const std::exception& e) {
    console.flush();
    std::fprintf(stderr, "%s\n", consoleSafe(e.what()).c_str());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace sk
