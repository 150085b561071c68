/*
 * Keeps one WebSocket connection to the chat service and turns its frames into chat events.
 * connect() builds a TLS or plain session, which resolves, connects, shakes hands and sends the
 * subscription frames under one time limit. After that, receive() blocks for a frame and decodes
 * it, while hasPending() only looks whether one is there. Both share a single read in flight and
 * one buffer, and the I/O advances only while the calling thread is inside one of these calls.
 */
#include "service/websocket_feed.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "service/endpoint.h"
#include "service/frame_decoder.h"
#include "service/subscription.h"

namespace sk {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// A single chat line may be long; a frame beyond this is a failure, not an allocation.
constexpr std::size_t kMaxFrameBytes = 16u << 20;

bool isIpAddress(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Whole seconds are written as such: 20000 ms gives "20 s", while 1500 ms stays "1500 ms".
std::string seconds(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// One open connection with its own I/O context. Operations are asynchronous so that Beast's time
// limits apply; the calling thread runs the context until the operation it waits for completes.
class WebSocketChatFeed::Session {
 public:
  virtual ~Session() = default;
  virtual void open(const Url& url, const std::vector<std::string>& frames,
                    const Options& options) = 0;
  // The next frame's bytes, blocking until it arrives; valid until consume().
  virtual std::string_view next() = 0;
  // Drops the current frame. Until this is called, next() returns the same frame again.
  virtual void consume() = 0;
  // True when a whole frame has already arrived, without blocking.
  virtual bool frameWaiting() = 0;
};

namespace {

// The stream type is fixed at compile time, so the TLS steps exist only in the instance that has a
// TLS layer. Callers see just the Session interface.
template <bool Tls>
class SessionOn final : public WebSocketChatFeed::Session {
  using Ws = std::conditional_t<Tls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                websocket::stream<beast::tcp_stream>>;

 public:
  SessionOn() : ws_(makeStream(ioc_, tls_)) { buffer_.reserve(64 * 1024); }

  ~SessionOn() override {
    // Pending handlers are destroyed with the context, never run.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void open(const Url& url, const std::vector<std::string>& frames,
            const WebSocketChatFeed::Options& options) override {
    // Set before any step runs, because failure() puts it into its messages.
    where_ = url.scheme + "://" + url.authority() + url.target;
    openTimeout_ = options.openTimeout;
    opening_ = true;
    deadline_.expires_after(options.openTimeout);
    // A timer that has just expired may have its handler queued already, and cancel() then comes
    // too late to give it an error. The test of opening_ keeps such a late handler from closing a
    // connection that opened in time.
    deadline_.async_wait([this](beast::error_code ec) {
      if (ec || !opening_) return;
      timedOut_ = true;
      resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
    });
    try {
      openSteps(url, frames, options);
    } catch (...) {
      finishOpening();
      throw;
    }
    finishOpening();
  }

  // Waits on a read that frameWaiting() may have started earlier, and starts one only if none is
  // in flight. A frame that has already arrived is returned without running the context.
  std::string_view next() override {
    if (!arrived_) {
      if (!reading_) startRead();
      runUntil(arrived_);
    }
    if (readError_) throw FeedFailure(describeReadError());
    // A flat_buffer keeps its bytes in one contiguous block, so a single view covers the whole
    // frame.
    const auto bytes = buffer_.data();
    return {static_cast<const char*>(bytes.data()), bytes.size()};
  }

  void consume() override {
    // arrived_ stays true here, so later calls of next() throw the same error and no new read is
    // started on the broken stream.
    if (readError_) return;  // a failed connection stays failed
    buffer_.consume(buffer_.size());
    arrived_ = false;
  }

  // The read started here stays in flight when nothing has arrived, and a later call of this or
  // next() picks it up. A failed read counts as no frame: the error is thrown by next(), not here.
  bool frameWaiting() override {
    if (!arrived_ && !reading_ && !readError_) startRead();
    if (!arrived_) {
      // poll() on a stopped context returns without running a handler, so a finished read would go
      // unnoticed.
      if (ioc_.stopped()) ioc_.restart();
      ioc_.poll();
    }
    return arrived_ && !readError_;
  }

 private:
  static Ws makeStream(net::io_context& ioc, ssl::context& tls) {
    if constexpr (Tls) {
      return Ws(ioc, tls);
    } else {
      (void)tls;
      return Ws(ioc);
    }
  }

  // The order is fixed by the layers: each step needs the one before it. The certificate checks
  // are set between connecting and the TLS handshake, and the subscription can be written only
  // after the WebSocket handshake.
  void openSteps(const Url& url, const std::vector<std::string>& frames,
                 const WebSocketChatFeed::Options& options) {
    tcp::resolver::results_type endpoints;
    check("resolving the host", await([&](auto done) {
            resolver_.async_resolve(
                url.host, std::to_string(url.port),
                [&endpoints, done](beast::error_code ec,
                                   tcp::resolver::results_type results) mutable {
                  endpoints = std::move(results);
                  done(ec);
                });
          }));

    auto& tcpStream = beast::get_lowest_layer(ws_);
    check("connecting", await([&](auto done) { tcpStream.async_connect(endpoints, done); }));
    beast::error_code ec;
    tcpStream.socket().set_option(tcp::no_delay(true), ec);
    if constexpr (!Tls) {
      // ws:// is only for the simulator on this computer, whatever the name resolved to.
      const auto peer = tcpStream.socket().remote_endpoint(ec);
      if (ec || !peer.address().is_loopback())
        throw FeedFailure(failure("plain ws:// reached an address that is not loopback"));
    } else {
      prepareTls(url);
      check("the TLS handshake", await([&](auto done) {
              ws_.next_layer().async_handshake(ssl::stream_base::client, done);
            }));
    }

    // With keep-alive pings, Beast sends a ping once half the idle time has passed in silence, and
    // any answer counts as activity. For an idle time of 60 s, that is a ping after about 30 s and
    // a timeout error on the read at 60 s.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.openTimeout;
    timeouts.idle_timeout = options.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // The limit is 16 << 20 = 16777216 bytes. A longer message ends the read with message_too_big,
    // which describeReadError() names.
    ws_.read_message_max(kMaxFrameBytes);
    check("the WebSocket handshake",
          await([&](auto done) { ws_.async_handshake(url.authority(), url.target, done); }));

    ws_.text(true);
    for (const std::string& frame : frames) {
      check("sending the subscription",
            await([&](auto done) { ws_.async_write(net::buffer(frame), done); }));
    }
  }

  void prepareTls(const Url& url) {
    if constexpr (Tls) {
      // Certificates are checked against the system's store and the host name, always.
      SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
      beast::error_code ec;
      tls_.set_default_verify_paths(ec);
      if (ec) throw FeedFailure(failure("the system's certificate store: " + ec.message()));
      auto& stream = ws_.next_layer();
      stream.set_verify_mode(ssl::verify_peer, ec);
      // Runs only if the verify mode was accepted, so the one test below reports the first error
      // of the two calls.
      if (!ec) stream.set_verify_callback(ssl::host_name_verification(url.host), ec);
      if (ec) throw FeedFailure(failure("setting up TLS: " + ec.message()));
      // Server name indication, for host names only (never for an address).
      if (!isIpAddress(url.host) &&
          SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1)
        throw FeedFailure(failure("setting up TLS: the server name was refused"));
    } else {
      (void)url;
    }
  }

  void finishOpening() {
    opening_ = false;
    deadline_.cancel();
  }

  // Starts an asynchronous operation with a completion handler taking an error code (and maybe
  // more), and runs the context until it completes.
  template <class Initiate>
  beast::error_code await(Initiate&& initiate) {
    // The handler writes to these locals, so this call must not return before it has run; runUntil
    // returns only when finished is true.
    bool finished = false;
    beast::error_code result;
    initiate([&finished, &result](beast::error_code ec, auto&&...) {
      result = ec;
      finished = true;
    });
    runUntil(finished);
    return result;
  }

  // Takes the flag by reference because handlers change it inside run_one(). One turn may run some
  // other handler, such as the deadline's, hence the loop. A result of 0 means the context has no
  // work left, so the flag could never change and waiting on would spin for ever.
  void runUntil(const bool& finished) {
    while (!finished) {
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one() == 0 && !finished)
        throw FeedFailure(failure("the connection stopped without completing"));
    }
  }

  void check(const char* step, beast::error_code ec) {
    if (!ec) return;
    // Asked first, because the deadline ends a step by closing its socket, and the step's own
    // error would show only that it was aborted.
    if (timedOut_)
      throw FeedFailure(failure("no answer within " + seconds(openTimeout_) + " (" + step + ")"));
    throw FeedFailure(failure(std::string(step) + " failed: " + ec.message()));
  }

  std::string failure(const std::string& reason) const {
    return "Could not open the chat feed at " + where_ + ": " + reason;
  }

  // A WebSocket stream allows one read at a time. Callers test reading_ and arrived_ first, which
  // also keeps a new read from appending to a frame that is not yet consumed.
  void startRead() {
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      arrived_ = true;
      readError_ = ec;
    });
  }

  std::string describeReadError() const {
    // The code and reason come from the peer's close frame, giving for example (code 1001,
    // "restarting"), or just (code 1001) when no reason was sent.
    if (readError_ == websocket::error::closed) {
      const auto& reason = ws_.reason();
      std::string text =
          "The chat feed was closed by the service (code " + std::to_string(reason.code);
      if (!reason.reason.empty()) text += ", \"" + std::string(reason.reason.c_str()) + "\"";
      return text + ")";
    }
    if (readError_ == beast::error::timeout)
      return "The chat feed went silent: no data and no answer to a ping";
    if (readError_ == websocket::error::message_too_big)
      return "The chat feed sent a frame larger than " + std::to_string(kMaxFrameBytes >> 20) +
             " MB";
    return "The chat feed failed: " + readError_.message();
  }

  net::io_context ioc_;  // first: destroyed last
  ssl::context tls_{ssl::context::tls_client};
  tcp::resolver resolver_{ioc_};
  net::steady_timer deadline_{ioc_};
  Ws ws_;
  beast::flat_buffer buffer_;
  std::string where_;
  std::chrono::milliseconds openTimeout_{};
  bool opening_ = false;
  bool timedOut_ = false;
  // A read goes from reading_ to arrived_ when its handler runs, and consume() clears arrived_ for
  // the next one. The two are not true together.
  bool reading_ = false;
  bool arrived_ = false;
  beast::error_code readError_;
};

}  // namespace

WebSocketChatFeed::WebSocketChatFeed(const Settings& settings)
    : WebSocketChatFeed(settings, Options{}) {}

// The endpoint is checked at construction, so a wrong scheme such as https shows up as a
// configuration error before any connection is tried.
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
  // Held locally until open() succeeds. If it throws, session_ stays null: receive() then reports
  // that the feed is not open and hasPending() returns false.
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
  // Consumes in a destructor, so the frame is dropped after decodeFrame has read it, even when
  // decoding throws. Otherwise a frame that cannot be decoded would come back at each call. If
  // next() throws, this object is never made.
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
