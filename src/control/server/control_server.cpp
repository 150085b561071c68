#include "control/server/control_server.h"

#include <boost/asio/post.hpp>

#include "control/server/http_session.h"
#include "control/server/secrets.h"

namespace sk {

ControlServer::Impl::Impl(ControlServerConfig config, LiveState& live, ControlBackend& backend)
    : config_(std::move(config)),
      live_(live),
      backend_(backend),
      ioc_(std::make_unique<asio::io_context>(1)),
      acceptor_(std::in_place, *ioc_),
      acceptPause_(std::in_place, *ioc_),
      flushTimer_(std::in_place, *ioc_),
      keepAliveTimer_(std::in_place, *ioc_),
      sessions_(config_.randomSecret ? config_.randomSecret : [] { return randomHex(32); }) {}

// The I/O objects go before their context, and the context (with the sessions its handlers
// hold) while everything they point at is still here.
ControlServer::Impl::~Impl() {
  if (ioc_) {
    ioc_->stop();
    if (thread_.joinable()) thread_.join();
    streams_.clear();
  }
  acceptor_.reset();
  acceptPause_.reset();
  flushTimer_.reset();
  keepAliveTimer_.reset();
  ioc_.reset();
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
  impl_->accept();
  impl_->keepAlive();
  impl_->thread_ = std::thread([impl = impl_.get()] { impl->ioc_->run(); });
}

void ControlServer::stop() {
  if (!impl_->ioc_) return;
  impl_->ioc_->stop();
  if (impl_->thread_.joinable()) impl_->thread_.join();
  impl_->streams_.clear();
}

void ControlServer::runAt(Clock::time_point when, std::function<void()> work) {
  auto& ioc = *impl_->ioc_;
  asio::post(ioc, [&ioc, when, work = std::move(work)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(ioc, when);
    timer->async_wait([timer, work = std::move(work)](beast::error_code ec) {
      if (!ec) work();
    });
  });
}

int ControlServer::dashboardsOpen() const {
  return impl_->dashboards_.load();
}

}  // namespace sk
