#pragma once
// The control room's web server: Boost.Beast on its own thread, on 127.0.0.1 only. It serves
// the embedded pages, the snapshot, the live streams (server-sent events) for the dashboard and
// the overlays, and hands the pages' changes to the bot's event loop. Every request passes the
// checks of docs/CONTROL_ROOM_API.md (checkRequest); bad ones cost one short answer and nothing
// else. Its parts: the listener (listener.cpp) within the connection budget
// (connection_budget), each connection's session and the routes (http_session.cpp), the pages'
// live streams (stream_hub), and every JSON shape (payloads).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "control/server/action_queue.h"
#include "control/server/live_state.h"

namespace sk {

struct ControlServerConfig {
  std::uint16_t port = 0;             // 0: any free port (tests)
  std::string token;                  // signs the dashboard in (POST /api/session)
  std::string overlayKey;             // opens the overlays
  std::string run;                    // the RUN of every event id
  std::string pointsName = "Points";  // the points system's name, in both snapshots
  // Makes each session (64 lower-case hex digits); the system's random source when empty.
  std::function<std::string()> randomSecret;
  // Where a network failure is named (at most once a minute for the same one); none: untold.
  std::function<void(const std::string&)> report;
  // Connections for anyone; a reserve for signed-in requests comes on top. Both shrink to fit
  // the process's descriptor limit.
  std::size_t maxConnections = 64;
  std::chrono::milliseconds readTimeout{10'000};
  std::chrono::milliseconds actionTimeout{10'000};
  std::size_t streamBufferLimit = 1u << 20;
  std::chrono::milliseconds flushInterval{50};
  std::chrono::milliseconds leaderboardInterval{250};
  std::chrono::milliseconds keepAliveInterval{15'000};
};

// What the server asks of the bot.
class ControlBackend {
 public:
  virtual ~ControlBackend() = default;
  // On the server's thread; takes the ledger's lock.
  virtual std::string leaderboardJson(std::size_t count) = 0;
  virtual std::string systemsJson() = 0;
  // Hands an action to the event loop; `reply` is called once, on any thread.
  virtual void submit(QueuedAction action) = 0;
  // Reads a page's change request for `path` ("/api/points", ...); nullopt for a path that takes
  // none.
  virtual std::optional<ParsedAction> parseChange(const std::string& path,
                                                  const nlohmann::json& body) = 0;
  // Looks a viewer up (the answer of /api/viewer), as JSON.
  virtual ActionFn viewerLookup(std::string name) = 0;
};

class ControlServer {
 public:
  using Clock = std::chrono::steady_clock;

  ControlServer(ControlServerConfig config, LiveState& live, ControlBackend& backend);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds 127.0.0.1:port. Throws StartupError naming dashboardPort when the port is taken.
  void listen();
  std::uint16_t port() const;
  // Starts the server's thread; listen() first.
  void start();
  void stop();
  // Runs `work` on the server's thread at `when`.
  void runAt(Clock::time_point when, std::function<void()> work);
  // Pages open now: dashboards, and overlays per view.
  int dashboardsOpen() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace sk
