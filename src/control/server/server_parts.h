#pragma once
// The control room server's parts, shared by its files (not used outside src/control):
// the listener (listener.cpp) accepts within the connection limits, each connection is an
// HttpSession (http_session.cpp) that reads a head, checks it and answers, and a page's live
// stream is an EventStream (event_stream.cpp) fed by publishChanges().
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/server/control_server.h"
#include "control/server/payloads.h"
#include "control/server/request_policy.h"
#include "control/server/sign_in_sessions.h"
#include "util/repeat_limiter.h"

namespace sk {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

class HttpSession;

// One page's server-sent events.
struct EventStream {
  std::shared_ptr<HttpSession> session;
  std::optional<OverlayView> view;  // none: a dashboard
  std::deque<std::shared_ptr<const std::string>> queue;
  std::size_t queued = 0;  // bytes of events waiting, the snapshot not counted
  std::size_t exempt = 0;  // bytes of the head and snapshot still waiting
  bool writing = false;
  bool closed = false;
  ControlServer::Clock::time_point writeSince{};
  char readBuffer[256];
};

// Connections: a general share, and a reserve only a signed-in request (or a sign-in) may use,
// so that idle sockets and overlay pages cannot lock the dashboard out.
struct ConnectionLimits {
  std::size_t general = 64;
  std::size_t reserve = 8;
  std::size_t total() const { return general + reserve; }
};

// Descriptors kept for the rest of the bot (feed, files, speech, clients).
inline constexpr std::size_t kDescriptorReserve = 48;
inline constexpr std::size_t kConnectionReserve = 8;
inline constexpr int kDashboardStreams = 8;
inline constexpr int kStreamsPerOverlayView = 8;

// The limits for `wanted` general connections under a descriptor limit of `descriptors`.
ConnectionLimits connectionLimits(std::size_t wanted, std::optional<std::size_t> descriptors);

class ControlServer::Impl : public std::enable_shared_from_this<ControlServer::Impl> {
 public:
  Impl(ControlServerConfig config, LiveState& live, ControlBackend& backend);
  ~Impl();

  // --- listener.cpp ---
  void listen();
  void accept();
  std::uint16_t port() const { return port_; }

  // --- http_session.cpp: routes ---
  void serve(const std::shared_ptr<HttpSession>& session, const Decision& decision);
  void serveBody(const std::shared_ptr<HttpSession>& session, const Decision& decision,
                 const std::string& body);
  PolicyContext policyContext() const;

  // --- event_stream.cpp ---
  void openStream(const std::shared_ptr<HttpSession>& session, std::optional<OverlayView> view);
  void closeStream(const std::shared_ptr<EventStream>& stream);
  void closeDashboardStreams();
  void scheduleFlush();
  void publishChanges();
  void keepAlive();
  void enqueue(const std::shared_ptr<EventStream>& stream, std::shared_ptr<const std::string> text,
               bool counted = true);
  void writeNext(const std::shared_ptr<EventStream>& stream);
  void watchClose(const std::shared_ptr<EventStream>& stream);
  std::shared_ptr<const std::string> event(std::string_view name, std::string_view data);
  // The snapshot of everything published so far: the dashboard's, or the overlays' public one.
  std::string snapshot(bool forOverlay);

  // Names a network failure by its stage, at most once a minute for the same one.
  void report(const std::string& stage, const std::string& why);

  ControlServerConfig config_;
  LiveState& live_;
  ControlBackend& backend_;
  std::unique_ptr<asio::io_context> ioc_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> acceptPause_;
  std::optional<asio::steady_timer> flushTimer_;
  std::optional<asio::steady_timer> keepAliveTimer_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  SignInSessions sessions_;
  RepeatLimiter reports_{std::chrono::minutes(1)};

  // Connections.
  ConnectionLimits limits_;
  std::size_t connections_ = 0;
  std::chrono::milliseconds acceptDelay_{0};
  std::deque<std::weak_ptr<HttpSession>> reserved_;  // oldest first

  // Streams.
  std::list<std::shared_ptr<EventStream>> streams_;
  OverlayCounts overlayCounts_;
  std::atomic<int> dashboards_{0};
  std::uint64_t sequence_ = 0;
  std::uint64_t chatSent_ = 0;
  std::uint64_t deletionsSent_ = 0;  // LiveState's deletion turn last pushed
  bool flushScheduled_ = false;
  Clock::time_point lastFlush_{};
  Clock::time_point lastBoard_{};
  std::vector<OverlayEvent> overlayEventsSent_;

 private:
  void refuseBusy(tcp::socket socket);
  void pauseAccepting(const beast::error_code& ec);
  bool closeIdleReserved();
};

}  // namespace sk
