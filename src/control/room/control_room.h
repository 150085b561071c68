#pragma once
// The control room as the bot's start-up sees it: made from the [dashboard] section (nothing at
// all when that is off), it prints the two addresses, hooks into the event loop, the feed's wait
// and the console, and runs its server on a thread of its own.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/ini_file.h"
#include "control/room/action_runner.h"
#include "control/room/dashboard_settings.h"
#include "control/room/room_observer.h"
#include "control/room/snapshot_schedule.h"
#include "control/server/action_queue.h"
#include "control/server/control_server.h"
#include "control/server/live_state.h"
#include "loop/event_loop.h"
#include "net/wake_signal.h"
#include "providers/dlive/websocket_feed.h"

namespace sk {

class ControlRoom : public ControlBackend {
 public:
  // nullptr when the section is absent or off. Otherwise listens on 127.0.0.1 (a taken port
  // throws StartupError naming dashboardPort), and prints the dashboard and overlay addresses.
  // `folder` holds the state files and the kept overlay key.
  static std::unique_ptr<ControlRoom> open(const IniFile& ini, BotState& state, Console& console,
                                           const std::string& folder);
  ~ControlRoom() override;

  // The feed's wait then also watches the room's wake signal and runs queued actions at once.
  WebSocketChatFeed::Options feedOptions(WebSocketChatFeed::Options options);
  // Observes the loop and the console, and runs the pages' actions through the loop's own rows
  // and services; before the workers start and before the feed is opened.
  void attach(EventLoop& loop);
  // A reconnection pause that runs queued actions while it lasts.
  void pause(std::chrono::milliseconds duration);
  // The activity worker paid the chatters (on its thread).
  void paidOut();
  // First snapshots, then the server's thread; once the state is loaded.
  void start();

  std::uint16_t port() const { return server_->port(); }

 private:
  ControlRoom(BotState& state, Console& console, ControlServerConfig config);

  std::string leaderboardJson(std::size_t count) override;
  std::string systemsJson() override;
  void submit(QueuedAction action) override;
  std::optional<ParsedAction> parseChange(const std::string& path,
                                          const nlohmann::json& body) override;
  ActionFn viewerLookup(std::string name) override;
  void readUptime(std::stop_token stop);

  BotState& state_;
  Console& console_;
  std::string systems_;
  LiveState live_;
  WakeSignal wake_;  // the one way into the loop's waits: raised by queue_ and the snapshot timer
  ActionQueue queue_{wake_};
  SnapshotSchedule snapshots_{state_, live_};
  std::unique_ptr<ActionRunner> runner_;
  std::unique_ptr<RoomObserver> observer_;
  std::unique_ptr<ControlServer> server_;
  std::jthread uptime_;
};

}  // namespace sk
