// The listener: binds 127.0.0.1, accepts within the connection budget (fitted to the process's
// descriptor limit at each accept), and when the system has no descriptor to give pauses before
// it tries again instead of spinning.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "control/server/http_session.h"
#include "util/errors.h"

namespace sk {

namespace {

#ifdef _WIN32
// A Windows socket is a kernel handle, not a slot in a small per-process descriptor table, so no
// soft limit like RLIMIT_NOFILE runs out at a few thousand; a fixed cap stands in for it and keeps
// the limits sized for a machine's memory rather than unbounded.
constexpr std::size_t kWindowsSocketCap = 16384;

std::optional<std::size_t> descriptorLimit() {
  return kWindowsSocketCap;
}
#else
std::optional<std::size_t> descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}
#endif

// On Linux SO_REUSEADDR only lets a restarted bot bind past its old connections' TIME_WAIT; on
// Windows it would let a second program bind the port the bot is listening on and take its
// connections, and TIME_WAIT never blocks a bind there. Windows has its own option that keeps
// the port to this socket, and with it a taken port is refused as in use.
#ifdef _WIN32
using ExclusivePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
ExclusivePort listeningPortOption() {
  return ExclusivePort(true);
}
#else
asio::socket_base::reuse_address listeningPortOption() {
  return asio::socket_base::reuse_address(true);
}
#endif

}  // namespace

void ControlServer::Impl::listen() {
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), config_.port);
  beast::error_code ec;
  acceptor_->open(where.protocol(), ec);
  if (!ec) acceptor_->set_option(listeningPortOption(), ec);
  if (!ec) acceptor_->bind(where, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use)
    throw StartupError("The dashboard cannot listen on 127.0.0.1:" + std::to_string(config_.port) +
                       ": the port is already in use (dashboardPort in [dashboard])");
  if (ec)
    throw StartupError("The dashboard cannot listen on 127.0.0.1:" + std::to_string(config_.port) +
                       " (dashboardPort in [dashboard]): " + ec.message());
  port_ = acceptor_->local_endpoint().port();
  // Set before the bot's other threads print or change anything.
  // The posted work holds the server weakly too: a strong hold, left queued in the server's own
  // stopped context, would keep the server and its context alive for ever.
  live_.setNotifier([weak = weak_from_this()] {
    if (auto self = weak.lock())
      asio::post(*self->ioc_, [weak] {
        if (auto server = weak.lock()) server->hub_->scheduleFlush();
      });
  });
}

void ControlServer::Impl::accept() {
  acceptor_->async_accept(*ioc_, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) return pauseAccepting(ec);
    std::optional<ConnectionBudget::Seat> seat = budget_.admit(descriptorLimit());
    if (!seat) {
      refuseBusy(std::move(socket));
    } else {
      const bool reserved = seat->reserved();
      auto session = std::make_shared<HttpSession>(*this, std::move(socket), std::move(*seat));
      if (reserved) budget_.holdInReserve(session);
      session->readHead();
    }
    accept();
  });
}

// Out of descriptors (or any other failure to accept): the waiting connections stay in the
// backlog until one is free; trying again at once would only spin.
void ControlServer::Impl::pauseAccepting(const beast::error_code& ec) {
  report("accept failed", ec.message());
  acceptPause_->expires_after(budget_.pauseAfterFailedAccept());
  acceptPause_->async_wait([this](beast::error_code waited) {
    if (!waited) accept();
  });
}

void ControlServer::Impl::refuseBusy(tcp::socket socket) {
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  static const std::string why = "Too many connections open\n";
  auto text = std::make_shared<std::string>(
      "HTTP/1.1 503 Service Unavailable\r\n" + securityHeaderLines() +
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
      std::to_string(why.size()) + "\r\n\r\n" + why);
  asio::async_write(*held, asio::buffer(*text), [held, text](beast::error_code, std::size_t) {
    beast::error_code ignored;
    held->shutdown(tcp::socket::shutdown_both, ignored);
    held->close(ignored);
  });
}

void ControlServer::Impl::report(const std::string& stage, const std::string& why) {
  const std::string line = "Control room: " + stage + ": " + why;
  if (config_.report && reports_.allow(line)) config_.report(line);
}

}  // namespace sk
