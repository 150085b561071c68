#include "providers/dlive/websocket_feed.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "net/endpoint.h"
#include "net/framed_read_stream.h"
#include "net/polled_socket.h"
#include "net/tcp_connect.h"
#include "providers/dlive/frame_decoder.h"
#include "providers/dlive/subscription.h"
#include "util/errors.h"

namespace sk {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A single chat line may be long; a frame beyond this is a failure, not an allocation.
constexpr std::size_t kMaxFrameBytes = 16u << 20;

std::string seconds(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// One open connection. Resolving and connecting run asynchronously on its own I/O context so
// that they can be cut off at the time limit; everything after goes through a non-blocking
// socket with deadlines (PolledSocket), and frames are read only once FramedReadStream has a
// whole message or a ping in memory, so a read never waits and the idle limit and pings stay the
// feed's. A ping is answered as soon as it is in, whether or not a message follows: a quiet
// channel must not miss the service's pong deadline.
class WebSocketChatFeed::Session {
 public:
  virtual ~Session() = default;
  virtual void open(const Url& url, const std::vector<std::string>& frames,
                    const Options& options) = 0;
  // The next frame's bytes, blocking until it arrives; valid until consume().
  virtual std::string_view next() = 0;
  virtual void consume() = 0;
  // True when a whole frame has already arrived, without blocking.
  virtual bool frameWaiting() = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

template <bool Tls>
class SessionOn final : public WebSocketChatFeed::Session {
  using Connection = std::conditional_t<Tls, ssl::stream<PolledSocket>, PolledSocket>;
  using Framed = FramedReadStream<Connection>;
  using Ws = websocket::stream<Framed>;

 public:
  SessionOn() { message_.reserve(64 * 1024); }

  ~SessionOn() override {
    beast::error_code ignored;
    socket_.close(ignored);
    if (ws_) socket().shutdown();
  }

  void open(const Url& url, const std::vector<std::string>& frames,
            const WebSocketChatFeed::Options& options) override {
    where_ = url.scheme + "://" + url.authority() + url.target;
    openTimeout_ = options.openTimeout;
    idleTimeout_ = options.idleTimeout;
    wakeSocket_ = options.wakeSocket;
    onWake_ = options.onWake;
    const auto deadline = Clock::now() + options.openTimeout;
    connect(url, deadline);
    if constexpr (Tls) {
      try {
        tls_.emplace(makeTlsClientContext());
      } catch (const std::runtime_error& e) {
        throw FeedFailure(failure(e.what()));
      }
      ws_.emplace(kMaxFrameBytes, std::move(socket_), *tls_);
    } else {
      ws_.emplace(kMaxFrameBytes, std::move(socket_));
    }
    socket().waitUntil(deadline);
    if constexpr (Tls) {
      prepareTls(url);
      beast::error_code ec;
      ws_->next_layer().next_layer().handshake(ssl::stream_base::client, ec);
      check("the TLS handshake", ec);
    }
    ws_->read_message_max(kMaxFrameBytes);
    beast::error_code ec;
    ws_->handshake(url.authority(), url.target, ec);
    check("the WebSocket handshake", ec);
    ws_->text(true);
    for (const std::string& frame : frames) {
      ws_->write(asio::buffer(frame), ec);
      check("sending the subscription", ec);
    }
    socket().readWithoutWaiting(Clock::now() + idleTimeout_);
  }

  std::string_view next() override {
    while (!arrived_) {
      waitForSomethingToRead();
      readWhatArrived();
    }
    const auto bytes = message_.data();
    return {static_cast<const char*>(bytes.data()), bytes.size()};
  }

  void consume() override {
    message_.consume(message_.size());
    arrived_ = false;
    giveBackIfLarge(message_);
  }

  bool frameWaiting() override {
    if (arrived_) return true;
    Framed& framed = ws_->next_layer();
    if (!framed.messageReady()) framed.takeWhatArrived();
    return framed.messageReady();
  }

 private:
  PolledSocket& socket() {
    if constexpr (Tls)
      return ws_->next_layer().next_layer().next_layer();
    else
      return ws_->next_layer().next_layer();
  }

  void connect(const Url& url, Clock::time_point deadline) {
    const auto failed = connectWithin(socket_, url, deadline);
    if (!failed) return;
    if (failed->notLoopback)
      throw FeedFailure(failure("plain ws:// reached an address that is not loopback"));
    check(failed->step, failed->error);
  }

  void prepareTls(const Url& url) {
    if constexpr (Tls) {
      const std::string problem = verifyPeerAs(ws_->next_layer().next_layer(), url.host);
      if (!problem.empty()) throw FeedFailure(failure(problem));
    } else {
      (void)url;
    }
  }

  void check(const char* step, beast::error_code ec) {
    if (!ec) return;
    if (ec == asio::error::timed_out)
      throw FeedFailure(failure("no answer within " + seconds(openTimeout_) + " (" + step + ")"));
    throw FeedFailure(failure(std::string(step) + " failed: " + ec.message()));
  }

  std::string failure(const std::string& reason) const {
    return "Could not open the chat feed at " + where_ + ": " + reason;
  }

  // Waits for a whole message or a ping to answer. Silence is measured while the feed waits:
  // after half the idle limit the service is pinged, after the whole limit (and no pong) the feed
  // has failed.
  void waitForSomethingToRead() {
    Framed& framed = ws_->next_layer();
    auto quietSince = Clock::now();
    bool pinged = false;
    for (;;) {
      if (framed.messageReady() || framed.pingWaiting()) return;
      if (framed.takeWhatArrived() > 0) {
        quietSince = Clock::now();
        pinged = false;
        continue;
      }
      if (framed.failure()) throw FeedFailure(describeReadError(framed.failure()));
      const auto now = Clock::now();
      if (now - quietSince >= idleTimeout_)
        throw FeedFailure("The chat feed went silent: no data and no answer to a ping");
      if (!pinged && now - quietSince >= idleTimeout_ / 2) {
        ping();
        pinged = true;
      }
      beast::error_code ec;
      const auto until = quietSince + (pinged ? idleTimeout_ : idleTimeout_ / 2);
      waitReadableOrWake(until, ec);
      if (ec) throw FeedFailure(describeReadError(ec));
    }
  }

  // Returns once data may be readable, `until` has passed, or the wake's work has run.
  void waitReadableOrWake(Clock::time_point until, beast::error_code& ec) {
    if (!wakeSocket_) {
      socket().waitReadable(until, ec);
      return;
    }
    if (waitForEither(socket().fd(), *wakeSocket_, until, ec) == 2) onWake_();
  }

  void ping() {
    socket().readWithoutWaiting(Clock::now() + idleTimeout_);
    beast::error_code ec;
    ws_->ping({}, ec);
    if (ec) throw FeedFailure(describeReadError(ec));
  }

  // Reads up to the end of the next message, or of what has arrived when no whole message has:
  // the stream writes the pongs for the pings it passes. A message cut short stays in message_
  // and the next read goes on with it.
  void readWhatArrived() {
    Framed& framed = ws_->next_layer();
    socket().readWithoutWaiting(Clock::now() + idleTimeout_);
    beast::error_code ec;
    try {
      ws_->read(message_, ec);
    } catch (const NothingMoreArrived&) {
      framed.allRead();
      return;
    }
    framed.messageTaken();
    if (ec) throw FeedFailure(describeReadError(ec));
    arrived_ = true;
  }

  std::string describeReadError(beast::error_code ec) const {
    if (ec == websocket::error::closed) {
      const auto& reason = ws_->reason();
      std::string text =
          "The chat feed was closed by the service (code " + std::to_string(reason.code);
      if (!reason.reason.empty()) text += ", \"" + std::string(reason.reason.c_str()) + "\"";
      return text + ")";
    }
    if (ec == websocket::error::message_too_big)
      return "The chat feed sent a frame larger than " + std::to_string(kMaxFrameBytes >> 20) +
             " MB";
    return "The chat feed failed: " + ec.message();
  }

  asio::io_context ioc_;             // first: destroyed last
  std::optional<ssl::context> tls_;  // wss:// only: setting up OpenSSL costs start-up time
  tcp::socket socket_{ioc_};         // until the WebSocket stream takes it
  std::optional<Ws> ws_;
  beast::flat_buffer message_;
  std::string where_;
  std::chrono::milliseconds openTimeout_{};
  std::chrono::milliseconds idleTimeout_{};
  std::optional<SocketHandle> wakeSocket_;
  std::function<void()> onWake_;
  bool arrived_ = false;
};

}  // namespace

WebSocketChatFeed::WebSocketChatFeed(const Settings& settings)
    : WebSocketChatFeed(settings, Options{}) {}

WebSocketChatFeed::WebSocketChatFeed(const Settings& settings, Options options)
    : settings_(settings), options_(options) {
  requireSafeEndpoint("chatStreamEndpoint", settings_.endpoints.chatStreamEndpoint);
  const auto url = parseUrl(settings_.endpoints.chatStreamEndpoint);
  if (url->scheme != "wss" && url->scheme != "ws")
    throw ConfigError("chatStreamEndpoint: must be a wss:// (or, to loopback, ws://) address");
}

WebSocketChatFeed::~WebSocketChatFeed() = default;

void WebSocketChatFeed::connect() {
  session_.reset();  // the earlier connection, if any, is closed first
  const auto url = parseUrl(settings_.endpoints.chatStreamEndpoint);
  std::unique_ptr<Session> session;
  if (url->isTls())
    session = std::make_unique<SessionOn<true>>();
  else
    session = std::make_unique<SessionOn<false>>();
  session->open(
      *url, {connectionInitFrame(), subscriptionStartFrame(settings_.streamerBlockchainUsername)},
      options_);
  session_ = std::move(session);
}

ChatEvent WebSocketChatFeed::receive() {
  if (!session_) throw FeedFailure("The chat feed is not open");
  const std::string_view frame = session_->next();
  struct Consume {
    Session& session;
    ~Consume() { session.consume(); }
  } consume{*session_};
  return decodeFrame(frame);
}

bool WebSocketChatFeed::hasPending() {
  return session_ && session_->frameWaiting();
}

}  // namespace sk
