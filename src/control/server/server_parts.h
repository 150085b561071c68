#pragma once
// The control room server's inside, shared by its files (not used outside src/control/server): the
// listener (listener.cpp) accepts within the ConnectionBudget, each connection is an HttpSession
// (http_session.cpp) that reads a head, checks it and answers by the routes below, and the pages'
// live streams are the StreamHub's. Impl composes them and routes; everything here runs on the
// server's thread (its io_context) unless it says otherwise.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "control/server/connection_budget.h"
#include "control/server/control_server.h"
#include "control/server/request_policy.h"
#include "control/server/sign_in_sessions.h"
#include "control/server/stream_hub.h"
#include "util/repeat_limiter.h"

namespace sk {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

class HttpSession;

class ControlServer::Impl : public std::enable_shared_from_this<ControlServer::Impl> {
 public:
  Impl(ControlServerConfig config, LiveState& live, ControlBackend& backend);
  ~Impl();

  // --- control_server.cpp: the facade's calls ---
  // listen() first; then the server's thread runs the context.
  void start();
  // Stops the context and joins the thread; the streams are let go. From the thread that owns
  // the server.
  void stop();
  // Any thread.
  void runAt(Clock::time_point when, std::function<void()> work);
  int dashboardsOpen() const { return hub_->dashboardsOpen(); }

  // --- listener.cpp ---
  // From the thread that owns the server, before start().
  void listen();
  std::uint16_t port() const { return port_; }

  // --- http_session.cpp: routes ---
  void serve(const std::shared_ptr<HttpSession>& session, const Decision& decision);
  void serveBody(const std::shared_ptr<HttpSession>& session, const Decision& decision,
                 const std::string& body);
  PolicyContext policyContext() const;

  // What a session uses of the server.
  const ControlServerConfig& config() const { return config_; }
  ControlBackend& backend() { return backend_; }
  asio::io_context& context() { return *ioc_; }

 private:
  void openStream(const std::shared_ptr<HttpSession>& session, std::optional<OverlayView> view);
  void accept();
  void refuseBusy(tcp::socket socket);
  void pauseAccepting(const beast::error_code& ec);
  // Names a network failure by its stage, at most once a minute for the same one.
  void report(const std::string& stage, const std::string& why);

  ControlServerConfig config_;
  LiveState& live_;
  ControlBackend& backend_;
  std::unique_ptr<asio::io_context> ioc_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> acceptPause_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  SignInSessions sessions_;
  RepeatLimiter reports_{std::chrono::minutes(1)};
  // Before the hub: a stream's session gives its seat back when the hub lets go of it.
  ConnectionBudget budget_;
  // Holds I/O objects of the context: made with it, and let go before it.
  std::optional<StreamHub> hub_;
};

}  // namespace sk
