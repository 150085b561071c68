#pragma once
// The pages' live streams (server-sent events): every open stream with its queue of events, the
// count of open dashboards and of overlays per view, and what has been published so far (the
// event SEQ, the chat line and deletion turn last pushed, the overlay events last sent, when the
// leaderboard last went). A stream starts with a snapshot, then gets at most one push per flush
// interval with what changed, one step per part; a `: keep-alive` comment goes out every
// keep-alive interval; a page that reads too slowly is dropped.
// Used on the server's thread only (the hub's timers and each stream's writes run on its
// io_context), but for dashboardsOpen(), an atomic read from any thread (the room's uptime
// reader), and for the destruction after that thread has stopped.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/server/control_server.h"
#include "control/server/payloads.h"

namespace sk {

inline constexpr int kDashboardStreams = 8;
inline constexpr int kStreamsPerOverlayView = 8;

// The connection a stream is written to, as the hub sees it.
class StreamConnection {
 public:
  virtual boost::asio::ip::tcp::socket& socket() = 0;
  virtual void close() = 0;

 protected:
  ~StreamConnection() = default;
};

class StreamHub {
 public:
  // `config`, `live` and `backend` are kept by reference: they outlive the hub.
  StreamHub(boost::asio::io_context& ioc, const ControlServerConfig& config, LiveState& live,
            ControlBackend& backend);
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // Whether one more page of this kind (none: a dashboard) may open.
  bool hasRoom(std::optional<OverlayView> view) const;
  // Makes `connection` (a request read and not yet answered) a page's stream: what changed so
  // far goes to the open pages first, then the new page gets the response head, the snapshot,
  // and every push after it. Ask hasRoom() first.
  void open(std::shared_ptr<StreamConnection> connection, std::optional<OverlayView> view);
  // Closes every dashboard's stream (sign-out).
  void closeDashboards();
  // A push within the flush interval of the last one (LiveState's notifier asks for it).
  void scheduleFlush();
  // Pushes what changed now.
  void publishChanges();
  // The snapshot of everything published so far: the dashboard's, or the overlays' public one.
  std::string snapshot(bool forOverlay);
  // Starts the keep-alive rounds.
  void keepAlive();
  // Lets go of every stream without a word (the server's thread has stopped).
  void dropAll() { streams_.clear(); }

  // Any thread.
  int dashboardsOpen() const { return dashboards_.load(); }

 private:
  struct Stream;
  using StreamPtr = std::shared_ptr<Stream>;
  // One push: each event with the view it goes to (none: the dashboards).
  using Push =
      std::vector<std::pair<std::optional<OverlayView>, std::shared_ptr<const std::string>>>;

  std::shared_ptr<const std::string> event(std::string_view name, std::string_view data);
  // `counted`: whether the text counts against the slow-reader bound.
  void enqueue(const StreamPtr& stream, std::shared_ptr<const std::string> text,
               bool counted = true);
  void writeNext(const StreamPtr& stream);
  void watchClose(const StreamPtr& stream);
  void close(const StreamPtr& stream);

  // publishChanges' steps, one per part, in the order they are pushed.
  void publishStatus(Push& push);
  void publishChat(Push& push, std::uint64_t chatTo);
  void publishDeletions(Push& push, std::uint64_t deletionsTo);
  void publishLeaderboard(Push& push);
  void publishCommands(Push& push);
  void publishEvents(Push& push);
  void publishOverlays(Push& push);

  const ControlServerConfig& config_;
  LiveState& live_;
  ControlBackend& backend_;
  boost::asio::steady_timer flushTimer_;
  boost::asio::steady_timer keepAliveTimer_;

  std::list<StreamPtr> streams_;
  OverlayCounts overlayCounts_;
  std::atomic<int> dashboards_{0};

  // What has been published.
  std::uint64_t sequence_ = 0;
  std::uint64_t chatSent_ = 0;
  std::uint64_t deletionsSent_ = 0;  // LiveState's deletion turn last pushed
  std::vector<OverlayEvent> overlayEventsSent_;
  ControlServer::Clock::time_point lastBoard_{};

  bool flushScheduled_ = false;
  ControlServer::Clock::time_point lastFlush_{};
};

}  // namespace sk
