#pragma once
// The control room as the bot's start-up sees it: made from the [dashboard] section (nothing at
// all when that is off), it prints the two addresses, hooks into the event loop, the feed's wait
// and the console, and runs its server on a thread of its own.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "control/action_queue.h"
#include "control/control_server.h"
#include "control/dashboard_settings.h"
#include "control/live_state.h"
#include "control/loop_watch.h"
#include "core/event_loop.h"
#include "core/ini_file.h"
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

  // The loop's parts and services, for the pages' actions; before the feed is made.
  void attach(Services& services, LoopParts parts);
  // The feed's wait then runs queued actions at once.
  WebSocketChatFeed::Options feedOptions(WebSocketChatFeed::Options options) const;
  // A reconnection pause that runs queued actions while it lasts.
  void pause(std::chrono::milliseconds duration);
  LoopObserver& observer() { return *watch_; }
  // First snapshots, then the server's thread; once the state is loaded.
  void start();

  std::uint16_t port() const { return server_->port(); }

 private:
  ControlRoom(BotState& state, Console& console, ControlServerConfig config);

  std::string leaderboardJson(std::size_t count) override;
  std::string systemsJson() override;
  void submit(QueuedAction action) override;
  void readUptime(std::stop_token stop);

  BotState& state_;
  Console& console_;
  std::string systems_;
  LiveState live_;
  ActionQueue queue_;
  std::unique_ptr<LoopWatch> watch_;
  std::unique_ptr<ControlServer> server_;
  std::jthread uptime_;
};

}  // namespace sk
