/*
 * Runs the control room's web server on one thread of its own, with ControlServer forwarding its
 * calls to a shared Impl. The listener, the timers and the stream hub use one io_context, which
 * start runs on the new thread and stop halts before joining it.
 */
#include "control/server/control_server.h"

#include <boost/asio/post.hpp>

#include "control/server/http_session.h"
#include "control/server/secrets.h"

namespace sk {

// The later members are built from config_, as `config` has been moved from by then.
ControlServer::Impl::Impl(ControlServerConfig config, LiveState& live, ControlBackend& backend)
    : config_(std::move(config)),
      live_(live),
      backend_(backend),
      ioc_(std::make_unique<asio::io_context>(1)),
      acceptor_(std::in_place, *ioc_),
      acceptPause_(std::in_place, *ioc_),
      sessions_(config_.randomSecret ? config_.randomSecret : [] { return randomHex(32); }),
      budget_(config_.maxConnections),
      hub_(std::in_place, *ioc_, config_, live_, backend_) {}

// The I/O objects go before their context, and the context (with the sessions its handlers
// hold, whose seats go back to the budget) while everything they point at is still here.
ControlServer::Impl::~Impl() {
  if (ioc_) {
    ioc_->stop();
    if (thread_.joinable()) thread_.join();
    hub_->dropAll();
  }
  acceptor_.reset();
  acceptPause_.reset();
  hub_.reset();
  ioc_.reset();
}

void ControlServer::Impl::start() {
  // Both calls come before the thread starts, since run() returns at once when the context has no
  // work.
  accept();
  hub_->keepAlive();
  thread_ = std::thread([this] { ioc_->run(); });
}

void ControlServer::Impl::stop() {
  if (!ioc_) return;
  ioc_->stop();
  if (thread_.joinable()) thread_.join();
  // After the join no handler runs on the server's thread, so the hub can be emptied from this
  // one. A second stop finds no thread to join.
  hub_->dropAll();
}

void ControlServer::Impl::runAt(Clock::time_point when, std::function<void()> work) {
  auto& ioc = *ioc_;
  asio::post(ioc, [&ioc, when, work = std::move(work)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(ioc, when);
    // The handler holds the timer, since destroying it would cancel the wait. A time already past
    // fires at once; a cancelled wait drops the work.
    timer->async_wait([timer, work = std::move(work)](beast::error_code ec) {
      if (!ec) work();
    });
  });
}

ControlServer::ControlServer(ControlServerConfig config, LiveState& live, ControlBackend& backend)
    : impl_(std::make_shared<Impl>(std::move(config), live, backend)) {}

ControlServer::~ControlServer() {
  stop();
}

void ControlServer::listen() {
  impl_->listen();
}

std::uint16_t ControlServer::port() const {
  return impl_->port();
}

void ControlServer::start() {
  impl_->start();
}

void ControlServer::stop() {
  impl_->stop();
}

void ControlServer::runAt(Clock::time_point when, std::function<void()> work) {
  impl_->runAt(when, std::move(work));
}

int ControlServer::dashboardsOpen() const {
  return impl_->dashboardsOpen();
}

}  // namespace sk
