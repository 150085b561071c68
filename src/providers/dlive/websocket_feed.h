#pragma once
// The chat feed: a GraphQL subscription over a WebSocket (TLS for wss://, plain TCP to loopback
// for ws://), on Boost.Beast.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "config/settings.h"
#include "core/seams.h"
#include "net/socket_calls.h"

namespace sk {

class WebSocketChatFeed : public ChatFeed {
 public:
  struct Options {
    // Resolving, connecting, the TLS and WebSocket handshakes and the two opening frames.
    std::chrono::milliseconds openTimeout{10'000};
    // A connection with no data for half this long is pinged; with still none when this much has
    // passed, the feed has failed.
    std::chrono::milliseconds idleTimeout{60'000};
    // While the feed waits for a frame it also watches this socket (when set), and runs onWake on
    // the waiting thread whenever it becomes readable: work handed to the event loop then runs at
    // once even in a quiet chat. onWake must drain the socket.
    std::optional<SocketHandle> wakeSocket{};
    std::function<void()> onWake{};
  };

  // Throws ConfigError when chatStreamEndpoint is not a safe address.
  explicit WebSocketChatFeed(const Settings& settings);
  WebSocketChatFeed(const Settings& settings, Options options);
  ~WebSocketChatFeed() override;

  void connect() override;
  ChatEvent receive() override;
  bool hasPending() override;

  class Session;

 private:
  const Settings& settings_;
  Options options_;
  std::unique_ptr<Session> session_;
};

}  // namespace sk
