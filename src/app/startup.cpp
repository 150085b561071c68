#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch_table.h"
#include "commands/command_settings_file.h"
#include "commands/commands_file.h"
#include "config/config_checks.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "control/room/control_room.h"
#include "core/bot_state.h"
#include "core/console.h"
#include "core/console_process.h"
#include "core/points_file.h"
#include "core/sleep_ticker.h"
#include "core/state_files.h"
#include "core/system_random.h"
#include "events/event_settings.h"
#include "events/followers_file.h"
#include "loop/echo_guard.h"
#include "loop/event_loop.h"
#include "loop/post_queue.h"
#include "net/endpoint.h"
#include "net/http_client.h"
#include "points/activity_worker.h"
#include "points/giveaway_file.h"
#include "providers/dlive/chat_client.h"
#include "providers/dlive/websocket_feed.h"
#include "providers/steem/steem_wallet.h"
#include "providers/twitter/twitter.h"
#include "speech/engines/speech_engine_factory.h"
#include "speech/speech_rules.h"
#include "speech/speech_setup.h"
#include "store/state_folder.h"
#include "timers/timers.h"
#include "timers/timers_file.h"
#include "tokens/steem_accounts_file.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

constexpr const char* kStateFolder = ".";

const char* trueFalse(bool on) {
  return on ? "True" : "False";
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
  writeToConsole(stderr, what + "\n");
  holdOwnConsoleWindow();
  // Workers may be running; they end with the process.
  std::_Exit(1);
}

// Comes before anything is read, printed, posted or tweeted, so that a second bot in the folder,
// or a folder that would lose every save, stops the start with nothing done.
FolderLock claimStateFolder() {
  requireWritableFolder(kStateFolder);
  return FolderLock::take(kStateFolder);
}

// The speech engine exists before the settings are read, whatever they say.
std::unique_ptr<BotSpeechEngine> createSpeech() {
  return createSpeechEngine();
}

// The example's placeholders stop the start before anything goes to a service; values that are
// surely mistakes are told and the start goes on with them as written.
IniFile readConfig(Console& console) {
  IniFile ini = IniFile::load("config.ini");
  if (std::vector<std::string> keys = placeholderKeys(ini); !keys.empty()) {
    std::string what =
        "config.ini still holds the example's placeholders; write your own values for:";
    for (const std::string& key : keys) what += "\n  " + key;
    throw ConfigError(what);
  }
  for (const std::string& warning : configWarnings(ini)) console.lineNow(consoleSafe(warning));
  for (const std::string& warning : eventSettingWarnings(ini))
    console.lineNow(consoleSafe(warning));
  return ini;
}

// Plain http:// and ws:// only ever reach this machine.
void readServiceAddresses(const IniFile& ini, Settings& settings) {
  readEndpoints(ini, settings.endpoints);
  const std::pair<const char*, const std::string*> checked[] = {
      {"chatApiEndpoint", &settings.endpoints.chatApiEndpoint},
      {"chatStreamEndpoint", &settings.endpoints.chatStreamEndpoint},
      {"siteOrigin", &settings.endpoints.siteOrigin},
      {"livePlaylistBase", &settings.endpoints.livePlaylistBase},
      {"twitterApi", &settings.endpoints.twitterApi},
      {"steemNode", &settings.endpoints.steemNode},
      {"steemEngineApi", &settings.endpoints.steemEngineApi},
  };
  for (const auto& [key, url] : checked) requireSafeEndpoint(key, *url);
  readTestingSettings(ini, settings);
}

// The first key read is where a missing config.ini shows; the streamer is told where it was
// looked for.
void readStreamer(const IniFile& ini, Settings& settings) {
  try {
    readStreamerSettings(ini, settings);
  } catch (const ConfigError& e) {
    if (!ini.readFailure()) throw;
    throw ConfigError(
        std::string(e.what()) + "\n" +
        missingConfigAdvice((std::filesystem::path(absoluteFolder(kStateFolder)) / "config.ini")
                                .string(),  // the system's own separator
                            *ini.readFailure()));
  }
}

void setUpPoints(const IniFile& ini, Settings& settings, Console& console) {
  readPointsSettings(ini, settings);
  console.lineNow(std::string("Points System Enabled: ") + trueFalse(settings.enablePoints));
  console.lineNow(std::string("Gambling System Enabled: ") + trueFalse(settings.enableGambling));
}

// The active key goes straight into the wallet and is not kept here.
std::unique_ptr<TokenWallet> setUpTokenRewards(const IniFile& ini, Settings& settings,
                                               HttpClient& http, Console& console) {
  std::unique_ptr<TokenWallet> wallet;
  if (std::optional<std::string> activeKey = readTokenAccount(ini, settings)) {
    wallet = createSteemWallet(*activeKey, settings.steemUsername, http, settings.endpoints);
    std::fill(activeKey->begin(), activeKey->end(), '\0');
    readGiftRewardSwitch(ini, settings);
  }
  console.lineNow(std::string("Based system Enabled: ") + trueFalse(settings.enableBased));
  return wallet;
}

void postStartupTweetWhenOn(const IniFile& ini, Settings& settings, HttpClient& http,
                            Console& console) {
  readTweetSwitch(ini, settings);
  if (!settings.tweetOnStreamStart) {
    console.lineNow("Tweet on stream start disabled, not posting tweet");
    return;
  }
  console.lineNow("Tweet on stream start enabled!");
  postStartupTweet(http, readTwitterCredentials(ini), settings.endpoints.twitterApi,
                   "Streaming now on DLive! " + settings.endpoints.siteOrigin + "/" +
                       settings.streamerDLiveDisplayName);
  console.lineNow("Tweet posted!");
}

// The report shows a speech switch that is off as written, so a line can end in "false".
// With speech on, a library, device or folder that fails stops the start-up here; what comes
// back is the engine the chat and donation speech use (none while both switches are off).
std::unique_ptr<SpeechEngine> setUpSpeech(const IniFile& ini, Settings& settings,
                                          BotSpeechEngine& speech, Console& console) {
  const WrittenSpeechSwitches written = readSpeechSettings(ini, settings);
  console.lineNow("TTS for donations Enabled: " +
                  (settings.ttsForDonations ? std::string("True") : written.ttsForDonations));
  console.lineNow("TTS for chat Enabled: " + (settings.tts ? std::string("True") : written.tts));
  console.lineNow("TTS Voice: " + settings.ttsVoice);
  std::unique_ptr<SpeechEngine> speaker = readySpeech(speech, settings, console);
  if (settings.ttsVoice == "female") {
    try {
      speech.setVoice(kFemaleVoiceId);
    } catch (const std::exception&) {
      console.failureNow("Could not set TTS voice to female");
    }
  }
  return speaker;
}

PostingLimits postingLimits(const Settings& settings) {
  PostingLimits limits;
  if (settings.postsPer30Seconds > 0)
    limits.postsPer30Seconds = static_cast<std::size_t>(settings.postsPer30Seconds);
  if (settings.maxPostLength > 0)
    limits.maxPostLength = static_cast<std::size_t>(settings.maxPostLength);
  return limits;
}

// BotState starts with every event stopped; the stored tables come after it.
void loadStoredTables(StateFiles& files, BotState& state, Console& console) {
  files.load(kCommandsFile, state);
  files.load(kPointsFile, state);
  files.load(kGiveawayFile, state);
  files.load(kCommandSettingsFile, state);
  files.load(kTimersFile, state);
  files.load(kFollowersFile, state);
  console.flush();
}

// The workers start once everything they read is set up; the first connection must open, or
// there is no bot to run. Never returns.
[[noreturn]] void runChat(BotState& state, StateFiles& files, Clients& clients, TokenWallet* wallet,
                          SpeechEngine* speech, const EventSettings& events,
                          ControlRoom* controlRoom, Console& console) {
  const Settings& settings = state.settings;
  // Chat posts are recorded so the service's echo of them is recognised. Every post, the
  // handlers', the timers' and the timed message's, goes through the one queue that keeps
  // [posting]'s limits; it hands each piece it sends to the recording sink.
  EchoGuard echo;
  GraphqlChatClient chatClient(*clients.chatHttp, settings, console);
  EchoRecordingSink recorded(chatClient, echo);
  PostQueue chat(recorded, postingLimits(settings), console);
  SystemRandom random;
  Services services{chat, console, files, random, clients.playlistHttp.get(), wallet, speech};

  // With the control room on, the loop also wakes for its actions while the chat is quiet.
  Backoff::Sleep pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  WebSocketChatFeed::Options feedOptions;
  if (controlRoom) {
    feedOptions = controlRoom->feedOptions(feedOptions);
    pause = [controlRoom](std::chrono::milliseconds d) { controlRoom->pause(d); };
  }
  // Made here, opened below once the workers run.
  WebSocketChatFeed feed(settings, feedOptions);
  EventLoop loop(state, services, feed, buildLoopParts(events), &echo, Backoff(pause));

  SleepTicker activityTicker(settings.tickMillis);
  SleepTicker timersTicker(settings.tickMillis);
  ActivityWorker activity(state, files, console, activityTicker);
  // One worker for the timers and the timed message, their one reserved timer.
  TimersWorker timers(state, chat, files, timersTicker);
  // Before the workers: the control room then sees every line the console is given and every
  // pay-out, and runs its actions through the loop's own rows and services.
  if (controlRoom) {
    controlRoom->attach(loop);
    activity.setOnPaidOut([controlRoom] { controlRoom->paidOut(); });
  }
  std::jthread activityThread([&](std::stop_token stop) { activity.run(stop); });
  std::jthread timersThread([&](std::stop_token stop) { timers.run(stop); });
  if (controlRoom) controlRoom->start();
  try {
    loop.createConnection();
  } catch (const std::exception& e) {
    stopWithError(console, e.what());
  }
  loop.run();
}

}  // namespace

int runBot() {
  setUpConsoleProcess();
  Console console(stdout);
  try {
    FolderLock folderLock = claimStateFolder();
    std::unique_ptr<BotSpeechEngine> speech = createSpeech();
    IniFile ini = readConfig(console);
    auto state = std::make_unique<BotState>();
    Settings& settings = state->settings;
    readServiceAddresses(ini, settings);
    Clients clients = makeClients(settings.freshConnections);

    readStreamer(ini, settings);
    readPostingSettings(ini, settings);
    setUpPoints(ini, settings, console);
    std::unique_ptr<TokenWallet> wallet =
        setUpTokenRewards(ini, settings, *clients.serviceHttp, console);
    StateFiles files(kStateFolder, console);
    files.load(kSteemAccountsFile, *state);
    console.flush();
    readOperators(ini, settings);
    readCommandOptions(ini, settings);
    const EventSettings events = readEventSettings(ini);
    postStartupTweetWhenOn(ini, settings, *clients.serviceHttp, console);
    std::unique_ptr<SpeechEngine> speaker = setUpSpeech(ini, settings, *speech, console);

    // The control room, only when [dashboard] turns it on: its two addresses are printed here,
    // and a port already taken stops the start-up.
    std::unique_ptr<ControlRoom> controlRoom =
        ControlRoom::open(ini, *state, console, kStateFolder);
    loadStoredTables(files, *state, console);

    runChat(*state, files, clients, wallet.get(), speaker.get(), events, controlRoom.get(),
            console);
  } catch (const std::exception& e) {
    console.flush();
    for (std::string_view line : splitLines(e.what()))
      writeToConsole(stderr, consoleSafe(line) + "\n");
    holdOwnConsoleWindow();
    return 1;
  }
}

}  // namespace sk
