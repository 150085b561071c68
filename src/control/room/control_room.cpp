/*
 * Builds the control room and joins its threads to the event loop. open() makes the server and
 * listens, attach() connects the runner, observer and console, and start() comes last because it
 * sets the server and the uptime reader going. Requests from the server go into queue_, whose wake
 * signal ends the loop's wait so that the runner can execute them on the loop's thread. Answers
 * for the pages come from live_, which both the observer and the uptime thread write.
 */
#include "control/room/control_room.h"

#include <condition_variable>
#include <mutex>

#include "commands/uptime_command.h"
#include "control/room/control_actions.h"
#include "control/room/state_view.h"
#include "control/server/secrets.h"
#include "core/bot_state.h"
#include "net/http_client.h"
#include "providers/dlive/playlists.h"

namespace sk {
namespace {

// The stream's uptime is read again this often while a dashboard is open.
constexpr std::chrono::seconds kUptimeEvery{60};

}  // namespace

std::unique_ptr<ControlRoom> ControlRoom::open(const IniFile& ini, BotState& state,
                                               Console& console, const std::string& folder) {
  const DashboardSettings settings = readDashboardSettings(ini);
  if (!settings.enabled) return nullptr;
  ControlServerConfig config;
  config.port = settings.port;
  config.token = settings.token ? *settings.token : randomHex(32);
  config.overlayKey = settings.overlayKey ? *settings.overlayKey : loadOrCreateOverlayKey(folder);
  config.pointsName = state.settings.pointsSystemName;
  config.report = [&console](const std::string& line) { console.lineNow(line); };
  config.run = randomHex(8);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<ControlRoom> room(new ControlRoom(state, console, config));
  // Listening comes before the printing, so a taken port throws before any address is shown, and
  // port() below is that of a listening server.
  room->server_->listen();
  // The only places the token and the key are ever shown.
  const std::string origin = "http://127.0.0.1:" + std::to_string(room->server_->port());
  console.lineNow("Dashboard: " + origin + "/?token=" + config.token);
  console.lineNow("Overlays: " + origin + "/overlay/?key=" + config.overlayKey);
  return room;
}

ControlRoom::ControlRoom(BotState& state, Console& console, ControlServerConfig config)
    : state_(state), console_(console), systems_(sk::systemsJson(state.settings)) {
  server_ = std::make_unique<ControlServer>(std::move(config), live_, *this);
}

ControlRoom::~ControlRoom() {
  // The console outlives the room, so it must let go of the observer first. Assigning an empty
  // jthread then stops and joins the uptime thread, which uses server_ and so must end before the
  // server goes.
  console_.setTap(nullptr);
  uptime_ = {};
  server_.reset();
}

WebSocketChatFeed::Options ControlRoom::feedOptions(WebSocketChatFeed::Options options) {
  options.wakeSocket = wake_.socket();
  options.onWake = [this] {
    // Tested on each wake because the options can be made before attach(). Without a runner the
    // signal must still be drained, or it would stay raised and end the next wait at once.
    if (runner_)
      runner_->wake();
    else
      wake_.drain();
  };
  return options;
}

void ControlRoom::attach(EventLoop& loop) {
  runner_ = std::make_unique<ActionRunner>(state_, loop.services(), loop.parts(), live_, queue_,
                                           wake_, snapshots_);
  // The observer keeps a plain pointer to the runner, so the runner has to be made first.
  observer_ = std::make_unique<RoomObserver>(state_.settings, live_, snapshots_,
                                             [runner = runner_.get()] { runner->runPending(); });
  snapshots_.setWakeAt([this](SnapshotSchedule::Clock::time_point when) {
    // The timer only raises the signal; the due snapshot is then made by the runner on the loop's
    // thread.
    server_->runAt(when, [this] { wake_.raise(); });
  });
  console_.setTap(observer_.get());
  loop.setObserver(observer_.get());
}

void ControlRoom::pause(std::chrono::milliseconds duration) {
  runner_->pause(duration);
}

void ControlRoom::paidOut() {
  if (observer_) observer_->paidOut();
}

void ControlRoom::start() {
  snapshots_.refreshNow();
  server_->start();
  uptime_ = std::jthread([this](std::stop_token stop) { readUptime(stop); });
}

std::string ControlRoom::leaderboardJson(std::size_t count) {
  // Inside the class the plain name means this method, so the free function needs its sk:: prefix.
  return sk::leaderboardJson(state_, count);
}

std::string ControlRoom::systemsJson() {
  return systems_;
}

std::optional<ParsedAction> ControlRoom::parseChange(const std::string& path,
                                                     const nlohmann::json& body) {
  return parseAction(path, body);
}

ActionFn ControlRoom::viewerLookup(std::string name) {
  return sk::viewerLookup(std::move(name));
}

void ControlRoom::submit(QueuedAction action) {
  queue_.push(std::move(action));
}

void ControlRoom::readUptime(std::stop_token stop) {
  BeastHttpClient::Options options;
  options.connectTimeout = std::chrono::milliseconds(10'000);
  options.totalTimeout = std::chrono::milliseconds(10'000);
  BeastHttpClient http(options);
  const std::string master = masterPlaylistUrl(state_.settings);
  std::mutex mutex;
  std::condition_variable_any wake;
  // Already due, so the first dashboard to open gets its uptime within about a second.
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    if (server_->dashboardsOpen() > 0 && std::chrono::steady_clock::now() >= next) {
      const auto segment = segmentFromPlaylists(http, master);
      // A failed read clears the uptime instead of leaving an old one on show.
      live_.setUptime(segment ? std::optional(uptimeText(*segment)) : std::nullopt);
      next = std::chrono::steady_clock::now() + kUptimeEvery;
    }
    std::unique_lock lock(mutex);
    // The condition is never true, so this sleeps one second unless a stop request ends it early.
    // The mutex protects no data; the wait merely requires one.
    wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
  }
}

}  // namespace sk
