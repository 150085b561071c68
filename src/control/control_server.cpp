#include "control/control_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "control/control_actions.h"
#include "control/request_rules.h"
#include "control/secrets.h"
#include "control/web_assets.h"
#include "core/errors.h"
#include "util/json_text.h"

namespace sk {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// The texts of the refusals name these two limits as 8 KB and 16 KB, so they have to change
// together.
constexpr std::size_t kHeadLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kBoardSize = 50;
constexpr std::size_t kOverlayChatLines = 50;
constexpr const char* kCookie = "sk_session";
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The position is the view's number: overlayCounts_ is indexed by it, and flush() addresses alerts
// as 0, chat as 1, top as 2 and event as 3. A new order here must be carried into flush() and into
// the texts of overlayListPage().
const char* const kViews[] = {"alerts", "chat", "top", "event"};

using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;

// Boost 1.74's views are not std::string_view.
std::string_view view(boost::beast::string_view text) {
  return {text.data(), text.size()};
}
boost::beast::string_view beastView(std::string_view text) {
  return {text.data(), text.size()};
}

void secure(Response& res) {
  res.set("Content-Security-Policy", kSecurityPolicy);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
}

// The same four headers as secure(), for the answers written as plain text: the head of a stream
// and the busy refusal. A change to one belongs in the other too.
std::string securityHeaderLines() {
  return std::string("Content-Security-Policy: ") + kSecurityPolicy +
         "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
         "Cache-Control: no-store\r\n";
}

Response make(http::status status, std::string_view type, std::string body) {
  Response res{status, 11};
  secure(res);
  res.set(http::field::content_type, beastView(type));
  res.body() = std::move(body);
  // Sets Content-Length from the body, so the body has to be in place by now.
  res.prepare_payload();
  return res;
}

Response refusal(http::status status, std::string_view why) {
  Response res = make(status, "text/plain; charset=utf-8", std::string(why) + "\n");
  res.keep_alive(false);
  return res;
}

// The text goes under message on success and under error otherwise, as in {"ok": false, "error":
// "The points system is off"}.
Response jsonAnswer(http::status status, const ActionResult& result) {
  JsonWriter json;
  json.beginObject().key("ok").value(result.ok).key(result.ok ? "message" : "error");
  json.value(result.text).endObject();
  return make(status, "application/json; charset=utf-8", json.take());
}

// "top" gives 2; an unknown or empty name gives -1. openStream() takes -1 for the dashboard, so a
// failed lookup must be turned away before it gets there.
int viewIndex(std::string_view view) {
  for (int i = 0; i < 4; ++i)
    if (view == kViews[i]) return i;
  return -1;
}

void chatItemJson(JsonWriter& json, const ChatItem& item) {
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("kind").value(chatKindName(item.kind)).key("name").value(item.name);
  json.key("text").value(item.text).key("gift");
  json.valueOrNull(item.gift);
  json.key("points");
  json.valueOrNull(item.points);
  json.endObject();
}

// What an overlay gets of a chat line: the gift and points of the dashboard's form are left out.
// Failure lines are skipped by the callers, not here.
void publicChatItemJson(JsonWriter& json, const ChatItem& item) {
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("name").value(item.name).key("text").value(item.text);
  json.key("kind").value(chatKindName(item.kind)).endObject();
}

void giftJson(JsonWriter& json, const ChatItem& item) {
  json.beginObject().key("id").value(static_cast<std::int64_t>(item.id));
  json.key("name").value(item.name).key("gift").value(item.gift.value_or(""));
  json.key("points");
  json.valueOrNull(item.points);
  json.endObject();
}

void overlayEventJson(JsonWriter& json, const OverlayEvent& event) {
  json.beginObject().key("kind").value(event.kind).key("running").value(event.running);
  json.key("entrants").value(event.entrants).endObject();
}

// The members of a JSON object's text without its braces, to be spliced into another object.
std::string_view innerMembers(const std::string& object) {
  // {"a": 1} gives "a": 1, and {} gives nothing. The view points into object, so it must be used
  // while that string still exists.
  if (object.size() < 2) return {};
  return std::string_view(object).substr(1, object.size() - 2);
}

}  // namespace

// Must be owned by a shared_ptr, because the notifier and the replies of actions take weak
// pointers to it. Sessions and stream handlers keep plain references, so they have to be gone
// before the members they use.
class ControlServer::Impl : public std::enable_shared_from_this<ControlServer::Impl> {
 public:
  class Session;
  struct Stream;

  Impl(ControlServerConfig config, LiveState& live, ControlBackend& backend)
      : config_(std::move(config)),
        live_(live),
        backend_(backend),
        ioc_(std::make_unique<net::io_context>(1)),
        acceptor_(std::in_place, *ioc_),
        flushTimer_(std::in_place, *ioc_),
        keepAliveTimer_(std::in_place, *ioc_) {}

  // The I/O objects go before their context, and the context (with the sessions its handlers
  // hold) while everything they point at is still here.
  ~Impl() {
    // The thread ends first, so that no handler is running while the acceptor and the timers are
    // destroyed.
    stop();
    acceptor_.reset();
    flushTimer_.reset();
    keepAliveTimer_.reset();
    ioc_.reset();
  }

  // Each step is tried only while ec is clear, so the error reported is that of the first step
  // that failed.
  void listen() {
    const tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"), config_.port);
    beast::error_code ec;
    acceptor_->open(where.protocol(), ec);
    if (!ec) acceptor_->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(where, ec);
    if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
    if (ec == net::error::address_in_use)
      throw StartupError(
          "The dashboard cannot listen on 127.0.0.1:" + std::to_string(config_.port) +
          ": the port is already in use (dashboardPort in [dashboard])");
    if (ec)
      throw StartupError(
          "The dashboard cannot listen on 127.0.0.1:" + std::to_string(config_.port) +
          " (dashboardPort in [dashboard]): " + ec.message());
    // Read back from the socket: for port 0 the system picks a free port, and the host check, the
    // origin check and the overlay list need the real number.
    port_ = acceptor_->local_endpoint().port();
    // Set before the bot's other threads print or change anything.
    live_.setNotifier([weak = weak_from_this()] {
      if (auto self = weak.lock()) net::post(*self->ioc_, [self] { self->scheduleFlush(); });
    });
  }

  // Needs a successful listen(). The accept and the keep-alive timer are set going before the
  // thread, since run() returns at once when the context has no work.
  void start() {
    accept();
    keepAlive();
    thread_ = std::thread([this] { ioc_->run(); });
  }

  // Can be called again, as a joined thread is passed over. It must not be called from a handler,
  // because the I/O thread would then try to join itself.
  void stop() {
    if (!ioc_) return;
    ioc_->stop();
    if (thread_.joinable()) thread_.join();
    // Streams hold sessions and so their sockets, which must be released while the context still
    // exists.
    streams_.clear();
  }

  // Can be called from other threads, as the timer is made on the I/O thread; its own handler
  // keeps it alive. A time already past runs the work as soon as that thread is free, and work
  // still waiting when the server stops is dropped.
  void runAt(Clock::time_point when, std::function<void()> work) {
    net::post(*ioc_, [this, when, work = std::move(work)]() mutable {
      auto timer = std::make_shared<net::steady_timer>(*ioc_, when);
      timer->async_wait([timer, work = std::move(work)](beast::error_code ec) {
        if (!ec) work();
      });
    });
  }

  std::uint16_t port() const { return port_; }
  int dashboardsOpen() const { return dashboards_.load(); }

  // --- requests ---
  void handleHead(const std::shared_ptr<Session>& session,
                  http::request_parser<http::string_body>& parser);
  void handleBody(const std::shared_ptr<Session>& session, const Request& req);
  void openStream(const std::shared_ptr<Session>& session, int view);
  void closeStream(const std::shared_ptr<Stream>& stream);

  std::string statusJson();
  std::string snapshotJson(std::uint64_t chatUpTo);
  std::string overlaySnapshotJson(std::uint64_t chatUpTo);
  std::string overlaysJson();
  std::string overlayListPage();

  void scheduleFlush();
  void flush();
  void keepAlive();
  std::shared_ptr<const std::string> event(std::string_view name, std::string_view data);

  ControlServerConfig config_;
  LiveState& live_;
  ControlBackend& backend_;
  // The context, acceptor and timers are held so that ~Impl can end them one by one, in its own
  // order and not that of the declarations.
  std::unique_ptr<net::io_context> ioc_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<net::steady_timer> flushTimer_;
  std::optional<net::steady_timer> keepAliveTimer_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  // Sessions alive, counted by the constructor and destructor of Session. A connection that became
  // a stream stays in the count; one answered by refuseBusy() was never in it.
  int connections_ = 0;
  std::list<std::shared_ptr<Stream>> streams_;
  // Open streams by position in kViews, kept in step with streams_ by openStream() and
  // closeStream().
  int overlayCounts_[4] = {0, 0, 0, 0};
  // Atomic because dashboardsOpen() can be asked from outside the I/O thread.
  std::atomic<int> dashboards_{0};
  std::uint64_t sequence_ = 0;
  // The chat id that flush() has reached: snapshots end at it, and the next chat event starts from
  // it.
  std::uint64_t chatSent_ = 0;
  bool flushScheduled_ = false;
  Clock::time_point lastFlush_{};
  Clock::time_point lastBoard_{};
  std::vector<OverlayEvent> overlayEventsSent_;

 private:
  void accept();
  void refuseBusy(tcp::socket socket);
};

// One connection: requests one after another, until it becomes a stream or closes.
class ControlServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), actionTimer_(stream_.get_executor()) {
    ++server_.connections_;
  }
  ~Session() { --server_.connections_; }

  // A parser takes one message, so each request gets a new one; buffer_ stays, because it may
  // already hold the start of the next request. The deadline also ends an idle connection: the
  // read fails and onHead() closes it.
  void readHead() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(server_.config_.readTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  // Goes on with the parser that read the head, so its limit also stops a chunked body, which
  // declares no length. The request given to handleBody() lives in parser_ and is gone at the next
  // readHead().
  void readBody() {
    stream_.expires_after(server_.config_.readTimeout);
    http::async_read(
        stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec == http::error::body_limit)
            return self->send(refusal(http::status::payload_too_large, "The body is over 16 KB"));
          if (ec) return self->close();
          self->server_.handleBody(self, self->parser_->get());
        });
  }

  void send(Response res) {
    // A request whose body was not read leaves bytes that cannot start the next request.
    if (!parser_ || !parser_->is_done()) res.keep_alive(false);
    // Held by the handler, as the write goes on using the response after this method has returned.
    auto held = std::make_shared<Response>(std::move(res));
    // Set afresh, because an answer from the bot's loop may come after the deadline that was set
    // for reading.
    stream_.expires_after(server_.config_.readTimeout);
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (!held->keep_alive()) return self->lingerThenClose();
                        self->readHead();
                      });
  }

  // A client still sending a body it was refused would see a reset instead of the answer if
  // the socket closed now: the sending side ends, and what still comes is read and dropped for
  // a moment.
  void lingerThenClose() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // One deadline for the whole draining: drain() does not renew it, so a client that sends a few
    // bytes at a time is still cut off after two seconds.
    stream_.expires_after(std::chrono::seconds(2));
    drain(64 * 1024);
  }
  // The budget falls by what each read brings. Starting from 65536 with full reads of 4096, the
  // sixteenth read finds 4096 left and closes.
  void drain(std::size_t budget) {
    stream_.async_read_some(net::buffer(sink_), [self = shared_from_this(), budget](
                                                    beast::error_code ec, std::size_t n) {
      if (ec || n >= budget) return self->close();
      self->drain(budget - n);
    });
  }

  // Waits for the loop's answer, or answers 504 when it takes too long.
  // The reply holds the session and the server only weakly: it may come from the loop after
  // either has gone.
  void await(ActionFn run, std::function<Response(const ActionResult&)> answer) {
    answer_ = std::move(answer);
    answered_ = false;
    // A new flag for each action, shared with the queue: setting or clearing one here cannot touch
    // an action left over from an earlier request.
    abandoned_ = std::make_shared<std::atomic<bool>>(false);
    actionTimer_.expires_after(server_.config_.actionTimeout);
    // This handler holds the session and so keeps it alive during the wait, when no read or write
    // is pending that would do so.
    actionTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A cancelled timer arrives with an error, but one that had already run out when it was
      // cancelled arrives without; answered_ covers that case.
      if (ec || self->answered_) return;
      self->answered_ = true;
      // ActionRunner looks at this flag just before it runs an action, so one that is still
      // waiting its turn is passed over.
      self->abandoned_->store(true);
      self->send(jsonAnswer(http::status::gateway_timeout,
                            {false,
                             "The bot did not take the change within 10 s (is it "
                             "reconnecting?); it was not made"}));
    });
    QueuedAction action;
    action.run = std::move(run);
    action.abandoned = abandoned_;
    action.reply = [server = server_.weak_from_this(),
                    weakSelf = weak_from_this()](ActionResult result) {
      const auto alive = server.lock();
      if (!alive) return;
      // The reply is called on the loop's thread. The session's members are touched only after
      // this post, back on the I/O thread, and so need no lock.
      net::post(*alive->ioc_, [weakSelf, result = std::move(result)] {
        const auto self = weakSelf.lock();
        if (!self || self->answered_) return;
        self->answered_ = true;
        self->actionTimer_.cancel();
        self->send(self->answer_(result));
      });
    };
    server_.backend_.submit(std::move(action));
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  tcp::socket& socket() { return stream_.socket(); }
  beast::tcp_stream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buffer_; }

 private:
  void onHead(beast::error_code ec) {
    if (ec == http::error::header_limit)
      return send(
          refusal(http::status::request_header_fields_too_large, "The request head is over 8 KB"));
    // A declared length over the limit is refused while the head is read.
    if (ec == http::error::body_limit)
      return send(refusal(http::status::payload_too_large, "The body is over 16 KB"));
    // Also the ordinary end of a connection: the client closed it, or no new request came before
    // the deadline.
    if (ec) return close();
    server_.handleHead(shared_from_this(), *parser_);
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  char sink_[4096];
  net::steady_timer actionTimer_;
  std::function<Response(const ActionResult&)> answer_;
  bool answered_ = false;
  std::shared_ptr<std::atomic<bool>> abandoned_;
};

// A page's live connection: events queued up to a bound, written one after another.
struct ControlServer::Impl::Stream {
  // The session has no pointer back to the stream, so there is no cycle: both are freed once the
  // list and the pending handlers let go.
  std::shared_ptr<Session> session;
  int view = -1;  // -1: the dashboard; else the overlay view
  std::deque<std::shared_ptr<const std::string>> queue;
  // Bytes in queue, including the event being written, which is popped only when its write is
  // done.
  std::size_t queued = 0;
  bool writing = false;
  bool closed = false;
  Clock::time_point writeSince{};
  char readBuffer[256];
};

void ControlServer::Impl::accept() {
  acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Aborted means that the acceptor is closing, and ends the loop. After other errors the next
    // accept is still started.
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      // With a limit of 2, a third connection is refused for as long as two sessions live, and an
      // open stream counts as one of them.
      if (connections_ >= static_cast<int>(config_.maxConnections)) {
        refuseBusy(std::move(socket));
      } else {
        std::make_shared<Session>(*this, std::move(socket))->readHead();
      }
    }
    accept();
  });
}

// Written without a Session, so it takes no place in the count. The Content-Length of 26 is the 25
// characters of the text and its newline, and must follow any change to the text.
void ControlServer::Impl::refuseBusy(tcp::socket socket) {
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  auto text = std::make_shared<std::string>(
      "HTTP/1.1 503 Service Unavailable\r\n" + securityHeaderLines() +
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: 26\r\n\r\n"
      "Too many connections open\n");
  net::async_write(*held, net::buffer(*text), [held, text](beast::error_code, std::size_t) {
    beast::error_code ignored;
    held->shutdown(tcp::socket::shutdown_both, ignored);
    held->close(ignored);
  });
}

void ControlServer::Impl::handleHead(const std::shared_ptr<Session>& session,
                                     http::request_parser<http::string_body>& parser) {
  const Request& req = parser.get();
  if (!isOwnHost(view(req[http::field::host]), port_))
    return session->send(refusal(http::status::misdirected_request,
                                 "This server answers only to 127.0.0.1 and localhost"));
  const Target target = parseTarget(view(req.target()));
  const std::string& path = target.path;
  const auto query = [&](const char* name) -> const std::string* {
    const auto it = target.query.find(name);
    return it == target.query.end() ? nullptr : &it->second;
  };
  const bool isChange = path == "/api/points" || path == "/api/commands" ||
                        path == "/api/timedmsg" || path == "/api/event";
  const bool isControl = path == "/" || path == "/api/state" || path == "/api/stream" ||
                         path == "/api/viewer" || isChange;
  std::string_view overlayPage;
  // "/overlay/" has 9 characters, so /overlay/chat leaves "chat", a known view, while an unknown
  // name ends in 404. /overlay/stream is not a view and is matched by its whole path below.
  if (path.starts_with("/overlay/") && path.size() > 9)
    overlayPage = std::string_view(path).substr(9);
  const bool isOverlay = path == "/overlay" || path == "/overlay/" || path == "/overlay/stream" ||
                         viewIndex(overlayPage) >= 0;
  const WebAsset* asset = nullptr;
  if (path.starts_with("/assets/")) asset = findWebAsset(std::string_view(path).substr(8));
  if (!isControl && !isOverlay && !asset)
    return session->send(refusal(http::status::not_found, "Not found"));

  const http::verb wanted = isChange ? http::verb::post : http::verb::get;
  // This also refuses the OPTIONS request that a browser sends before a cross-site request with a
  // header of its own, such as the one that changes need.
  if (req.method() != wanted) {
    Response res = refusal(http::status::method_not_allowed, "Method not allowed");
    res.set(http::field::allow, isChange ? "POST" : "GET");
    return session->send(std::move(res));
  }

  // Served before a key or cookie is asked for: the overlay list links to a style sheet here and
  // may be open in a browser without the dashboard's cookie.
  if (asset) {
    return session->send(
        make(http::status::ok, contentTypeFor(asset->name), std::string(asset->body)));
  }

  if (isOverlay) {
    // Overlays carry their key in the query because a browser source is set up with nothing but an
    // address.
    const std::string* key = query("key");
    if (!key || !constantTimeEquals(*key, config_.overlayKey))
      return session->send(
          refusal(http::status::forbidden, "Forbidden: use the overlay address the bot printed"));
    if (path == "/overlay" || path == "/overlay/")
      return session->send(make(http::status::ok, "text/html; charset=utf-8", overlayListPage()));
    if (path == "/overlay/stream") {
      const std::string* v = query("view");
      const int index = v ? viewIndex(*v) : -1;
      if (index < 0)
        return session->send(
            refusal(http::status::bad_request, "view must be alerts, chat, top or event"));
      return openStream(session, index);
    }
    // The four views share this one page.
    const WebAsset* page = findWebAsset("overlay.html");
    if (!page) return session->send(refusal(http::status::not_found, "Not found"));
    return session->send(
        make(http::status::ok, contentTypeFor(page->name), std::string(page->body)));
  }

  // Control paths.
  if (path == "/" && query("token")) {
    if (!constantTimeEquals(*query("token"), config_.token))
      return session->send(refusal(http::status::forbidden,
                                   "Forbidden: open the dashboard address the bot printed"));
    // The token is exchanged for a cookie and the browser is sent on to "/", so the token does not
    // stay in the page's address. HttpOnly hides the cookie from scripts, and SameSite=Strict
    // keeps it off requests that other sites start.
    Response res = make(http::status::see_other, "text/plain; charset=utf-8", "");
    res.set(http::field::location, "/");
    res.set(http::field::set_cookie,
            std::string(kCookie) + "=" + config_.session + "; HttpOnly; SameSite=Strict; Path=/");
    return session->send(std::move(res));
  }
  // Each path from here on needs the session cookie.
  const auto cookie = cookieValue(view(req[http::field::cookie]), kCookie);
  if (!cookie || !constantTimeEquals(*cookie, config_.session))
    return session->send(
        refusal(http::status::forbidden, "Forbidden: open the dashboard address the bot printed"));

  if (path == "/") {
    const WebAsset* page = findWebAsset("dashboard.html");
    if (!page) return session->send(refusal(http::status::not_found, "Not found"));
    return session->send(
        make(http::status::ok, contentTypeFor(page->name), std::string(page->body)));
  }
  if (path == "/api/state") {
    // Moves chatSent_ up to the latest chat line first, as the snapshot goes no further than that.
    flush();
    return session->send(
        make(http::status::ok, "application/json; charset=utf-8", snapshotJson(chatSent_)));
  }
  if (path == "/api/stream") return openStream(session, -1);
  if (path == "/api/viewer") {
    const std::string* name = query("name");
    if (!name || name->empty() || name->size() > 200)
      return session->send(refusal(http::status::bad_request, "name is needed"));
    // A lookup changes nothing but still runs on the bot's loop. On success its text is already
    // JSON and goes out as it stands; a failure is wrapped by jsonAnswer(), also with status 200.
    return session->await(viewerLookup(*name), [](const ActionResult& result) {
      if (!result.ok) return jsonAnswer(http::status::ok, result);
      return make(http::status::ok, "application/json; charset=utf-8", result.text);
    });
  }

  // Changes: what a cross-site page cannot send.
  if (req["X-Streamkeeper"] != "1")
    return session->send(
        refusal(http::status::forbidden, "Forbidden: X-Streamkeeper: 1 is needed"));
  // A missing Origin is let through, since clients other than browsers leave it out; one that is
  // present has to match.
  if (req.find(http::field::origin) != req.end() &&
      !isOwnOrigin(view(req[http::field::origin]), port_))
    return session->send(refusal(http::status::forbidden, "Forbidden: another origin"));
  if (!isJsonContentType(view(req[http::field::content_type])))
    return session->send(
        refusal(http::status::unsupported_media_type, "The body must be application/json"));
  // Refuses by the declared length, before reading. A chunked body has none and meets the same
  // limit in readBody().
  if (parser.content_length() && *parser.content_length() > kBodyLimit)
    return session->send(refusal(http::status::payload_too_large, "The body is over 16 KB"));
  session->readBody();
}

void ControlServer::Impl::handleBody(const std::shared_ptr<Session>& session, const Request& req) {
  const std::string path = parseTarget(view(req.target())).path;
  // With exceptions turned off, bad JSON gives a discarded value. An exception would leave the I/O
  // thread's function uncaught and end the program.
  const nlohmann::json body = nlohmann::json::parse(req.body(), nullptr, false);
  if (body.is_discarded())
    return session->send(jsonAnswer(http::status::bad_request, {false, "The body is not JSON"}));
  // There are three outcomes: no value for an unknown path, a value without run for a body that
  // does not fit, with the reason in error, and otherwise an action to queue.
  std::optional<ParsedAction> parsed = parseAction(path, body);
  if (!parsed) return session->send(refusal(http::status::not_found, "Not found"));
  if (!parsed->run)
    return session->send(jsonAnswer(http::status::bad_request, {false, parsed->error}));
  session->await(std::move(parsed->run),
                 [](const ActionResult& result) { return jsonAnswer(http::status::ok, result); });
}

// Builds one server-sent event, ended by the blank line. data must be a single line, since each
// further line would need its own label. With run "r1" the first id is r1-1. The 40 extra
// characters cover 22 of labels and separators and a number of up to 18 digits.
std::shared_ptr<const std::string> ControlServer::Impl::event(std::string_view name,
                                                              std::string_view data) {
  std::string text;
  text.reserve(data.size() + name.size() + config_.run.size() + 40);
  text.append("id: ").append(config_.run).append("-").append(std::to_string(++sequence_));
  text.append("\nevent: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return std::make_shared<const std::string>(std::move(text));
}

namespace {

void writeNext(const std::shared_ptr<ControlServer::Impl::Stream>& stream,
               ControlServer::Impl& server);

void enqueue(const std::shared_ptr<ControlServer::Impl::Stream>& stream,
             std::shared_ptr<const std::string> text, ControlServer::Impl& server) {
  if (stream->closed) return;
  // A page that does not read is dropped, not buffered for without end.
  if (stream->queued + text->size() > server.config_.streamBufferLimit) {
    server.closeStream(stream);
    return;
  }
  stream->queued += text->size();
  stream->queue.push_back(std::move(text));
  writeNext(stream, server);
}

void writeNext(const std::shared_ptr<ControlServer::Impl::Stream>& stream,
               ControlServer::Impl& server) {
  // One write at a time, because two writes under way on one socket could mix their bytes. The
  // handler starts the next, so during a write enqueue() just adds to the queue.
  if (stream->writing || stream->queue.empty() || stream->closed) return;
  stream->writing = true;
  stream->writeSince = ControlServer::Clock::now();
  auto text = stream->queue.front();
  // Goes to the plain socket, where the deadlines of tcp_stream do not apply; keepAlive() looks
  // for stalled writes instead.
  net::async_write(stream->session->socket(), net::buffer(*text),
                   [stream, text, &server](beast::error_code ec, std::size_t) {
                     stream->writing = false;
                     if (stream->closed) return;
                     if (ec) return server.closeStream(stream);
                     stream->queued -= text->size();
                     stream->queue.pop_front();
                     writeNext(stream, server);
                   });
}

// A page that goes away is noticed at once, so the overlay counts stay true.
void watchClose(const std::shared_ptr<ControlServer::Impl::Stream>& stream,
                ControlServer::Impl& server) {
  // What the page sends is read and thrown away. A read has to stay pending, because it is what
  // reports the end of the connection while nothing is being written.
  stream->session->socket().async_read_some(net::buffer(stream->readBuffer),
                                            [stream, &server](beast::error_code ec, std::size_t) {
                                              if (stream->closed) return;
                                              if (ec) return server.closeStream(stream);
                                              watchClose(stream, server);
                                            });
}

}  // namespace

void ControlServer::Impl::openStream(const std::shared_ptr<Session>& session, int view) {
  // Everything changed so far goes to the open pages first, so the new page's snapshot and the
  // events after it neither miss nor repeat a chat line.
  flush();
  session->stream().expires_never();
  auto stream = std::make_shared<Stream>();
  stream->session = session;
  stream->view = view;
  // Listed and counted before the first enqueue(), which may close the stream at once and then
  // takes it out of both again.
  streams_.push_back(stream);
  if (view < 0)
    ++dashboards_;
  else
    ++overlayCounts_[view];
  live_.setWatched(true);
  live_.markDirty(LiveState::kOverlays);

  // There is no Content-Length, as the answer lasts until the connection closes. The retry line
  // tells the page to wait 1000 ms before it reconnects.
  const std::string head = "HTTP/1.1 200 OK\r\n" + securityHeaderLines() +
                           "Content-Type: text/event-stream; charset=utf-8\r\n"
                           "Connection: keep-alive\r\n\r\nretry: 1000\n\n";
  enqueue(stream, std::make_shared<const std::string>(head), *this);
  const std::string snapshot = view < 0 ? snapshotJson(chatSent_) : overlaySnapshotJson(chatSent_);
  enqueue(stream, event("snapshot", snapshot), *this);
  // Also reached when the snapshot was over the limit and closed the stream; the read then fails
  // and its handler returns on closed.
  watchClose(stream, *this);
}

// The flag lets a second call pass, since a failed read and a failed write can both report the
// same lost connection. The caller must pass its own copy of the pointer and not the element of
// streams_, which remove() destroys while the stream is still used below.
void ControlServer::Impl::closeStream(const std::shared_ptr<Stream>& stream) {
  if (stream->closed) return;
  stream->closed = true;
  // Ends the pending read and write with errors; their handlers find closed set and do nothing
  // more.
  stream->session->close();
  streams_.remove(stream);
  if (stream->view < 0)
    --dashboards_;
  else
    --overlayCounts_[stream->view];
  live_.setWatched(!streams_.empty());
  live_.markDirty(LiveState::kOverlays);
}

std::string ControlServer::Impl::statusJson() {
  const StatusView status = live_.status();
  JsonWriter json;
  json.beginObject().key("connected").value(status.connected);
  json.key("reconnectAttempt").value(status.reconnectAttempt).key("nextTryMs");
  json.valueOrNull(status.nextTryMs);
  json.key("startedAt").value(status.startedAt).key("uptime");
  json.valueOrNull(status.uptime);
  // Put in unquoted, so the backend has to return one complete JSON value.
  json.key("systems").rawValue(backend_.systemsJson()).key("lastFailure");
  json.valueOrNull(status.lastFailure);
  json.endObject();
  return json.take();
}

std::string ControlServer::Impl::overlaysJson() {
  JsonWriter json;
  json.beginObject();
  for (int i = 0; i < 4; ++i) json.key(kViews[i]).value(overlayCounts_[i]);
  json.endObject();
  return json.take();
}

std::string ControlServer::Impl::snapshotJson(std::uint64_t chatUpTo) {
  JsonWriter json;
  json.beginObject().key("run").value(config_.run);
  json.key("status").rawValue(statusJson());
  json.key("chat").beginArray();
  for (const ChatItem& item : live_.chatBetween(0, chatUpTo)) chatItemJson(json, item);
  json.endArray();
  json.key("leaderboard").rawValue(backend_.leaderboardJson(kBoardSize));
  json.key("commands").rawValue("null");  // replaced below by the snapshot's own members
  std::string out = json.take();
  // Cuts the placeholder off by its exact length, 18 characters, which relies on the writer
  // putting a space after each comma and colon. The object is still open here; its closing brace
  // comes with the last piece below.
  out.resize(out.size() - std::string_view(", \"commands\": null").size());
  out += ", ";
  // commandsJson() must have at least one member, or two commas would meet here.
  out += innerMembers(live_.commandsJson());
  out += ", \"events\": " + live_.eventsJson();
  out += ", \"overlays\": " + overlaysJson() + "}";
  return out;
}

std::string ControlServer::Impl::overlaySnapshotJson(std::uint64_t chatUpTo) {
  JsonWriter json;
  json.beginObject().key("run").value(config_.run);
  json.key("chat").beginArray();
  std::vector<ChatItem> chat = live_.chatBetween(0, chatUpTo);
  std::vector<const ChatItem*> shown;
  // Picks the newest lines first and then writes them oldest first. Of 60 lines with the last two
  // failures, shown holds 58 down to 9 and the page gets 9 to 58. The pointers lead into chat,
  // which must stay unchanged until they are written.
  for (auto it = chat.rbegin(); it != chat.rend() && shown.size() < kOverlayChatLines; ++it)
    if (it->kind != ChatKind::failure) shown.push_back(&*it);
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) publicChatItemJson(json, **it);
  json.endArray();
  json.key("leaderboard").rawValue(backend_.leaderboardJson(kBoardSize));
  json.key("events").beginArray();
  for (const OverlayEvent& e : live_.overlayEvents()) overlayEventJson(json, e);
  json.endArray().endObject();
  return json.take();
}

std::string ControlServer::Impl::overlayListPage() {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/overlay/";
  // Encoded because a character such as & in the key would otherwise end the query value early.
  const std::string key = percentEncode(config_.overlayKey);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>streamkeeper overlays</title>"
      "<link rel=\"stylesheet\" href=\"/assets/dashboard.css\"></head>\n"
      "<body class=\"overlay-list\"><h1>Overlays</h1>\n"
      "<p>Add each as a browser source in OBS (or its peers); the addresses stay the same from "
      "run to run.</p>\n<ul>\n";
  // In the order of kViews, as the loop pairs the two by index.
  const char* const about[] = {"each gift as it arrives", "the last chat lines (&amp;lines=N)",
                               "the points leaderboard (&amp;count=N)",
                               "the running lottery or giveaway"};
  for (int i = 0; i < 4; ++i) {
    const std::string address = base + kViews[i] + "?key=" + key;
    page += "<li><strong>" + std::string(kViews[i]) + "</strong>: " + about[i] + "<br><code>" +
            address + "</code></li>\n";
  }
  page += "</ul></body></html>\n";
  return page;
}

// Gathers a burst of changes into one flush. With an interval of 250 ms and the last flush at 1000
// ms, a change at 1100 waits until 1250 and those in between join it, while a change at 2000 is
// flushed without delay.
void ControlServer::Impl::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  flushTimer_->expires_at(std::max(Clock::now(), lastFlush_ + config_.flushInterval));
  flushTimer_->async_wait([this](beast::error_code ec) {
    flushScheduled_ = false;
    if (!ec) flush();
  });
}

// Called by the timer, and directly by /api/state and openStream(), which need the open pages and
// chatSent_ brought forward before they take a snapshot.
void ControlServer::Impl::flush() {
  lastFlush_ = Clock::now();
  unsigned parts = live_.takeDirty();
  const std::uint64_t chatTo = live_.lastChatId();
  // With no page open the changes are let go, because a page that opens later starts from a
  // snapshot.
  if (streams_.empty()) {
    chatSent_ = chatTo;
    return;
  }
  int topOverlays = overlayCounts_[2];
  const bool boardWanted = dashboards_ > 0 || topOverlays > 0;
  // Holds the board back and marks it dirty again. With an interval of 2 s and the last board at
  // 10.0, a change at 10.5 is put off in each round until 12.0. When no page wants the board its
  // mark is dropped, as a new page gets one in its snapshot.
  if ((parts & LiveState::kLeaderboard) && boardWanted &&
      Clock::now() - lastBoard_ < config_.leaderboardInterval) {
    parts &= ~LiveState::kLeaderboard;
    live_.markDirty(LiveState::kLeaderboard);  // sent on a later round
  }

  // Events are gathered first and queued last, because enqueue() can close a stream and so change
  // the counts that are read in between. Each text is built once and shared by the streams of its
  // view.
  std::vector<std::pair<int, std::shared_ptr<const std::string>>> out;  // view (-1 all dashboards)
  if (parts & LiveState::kStatus) out.emplace_back(-1, event("status", statusJson()));
  if ((parts & LiveState::kChat) && chatTo > chatSent_) {
    const std::vector<ChatItem> items = live_.chatBetween(chatSent_, chatTo);
    JsonWriter dashboard, overlay;
    dashboard.beginArray();
    overlay.beginArray();
    bool anyPublic = false;
    for (const ChatItem& item : items) {
      chatItemJson(dashboard, item);
      // Failure lines go to dashboards only; a round with nothing else sends the chat overlays no
      // event.
      if (item.kind == ChatKind::failure) continue;
      publicChatItemJson(overlay, item);
      anyPublic = true;
    }
    dashboard.endArray();
    overlay.endArray();
    out.emplace_back(-1, event("chat", dashboard.str()));
    if (anyPublic && overlayCounts_[1] > 0) out.emplace_back(1, event("chat", overlay.str()));
    // Each gift is an event of its own, so three gifts in one round give three events in chat
    // order.
    if (overlayCounts_[0] > 0) {
      for (const ChatItem& item : items) {
        if (item.kind != ChatKind::gift) continue;
        JsonWriter gift;
        giftJson(gift, item);
        out.emplace_back(0, event("gift", gift.str()));
      }
    }
  }
  chatSent_ = chatTo;
  if ((parts & LiveState::kLeaderboard) && boardWanted) {
    lastBoard_ = Clock::now();
    const auto board = backend_.leaderboardJson(kBoardSize);
    if (dashboards_ > 0) out.emplace_back(-1, event("leaderboard", board));
    if (topOverlays > 0) out.emplace_back(2, event("leaderboard", board));
  }
  if (parts & LiveState::kCommands) out.emplace_back(-1, event("commands", live_.commandsJson()));
  if (parts & LiveState::kEvents) {
    out.emplace_back(-1, event("events", live_.eventsJson()));
    const std::vector<OverlayEvent> now = live_.overlayEvents();
    for (const OverlayEvent& e : now) {
      // An event equal to one in the last list has not changed and is not sent again.
      const auto same = std::find(overlayEventsSent_.begin(), overlayEventsSent_.end(), e);
      if (same != overlayEventsSent_.end() || overlayCounts_[3] == 0) continue;
      JsonWriter json;
      overlayEventJson(json, e);
      out.emplace_back(3, event("event", json.str()));
    }
    // Updated even when no event overlay is open, since one that opens later finds the current
    // events in its snapshot.
    overlayEventsSent_ = now;
  }
  if (parts & LiveState::kOverlays) out.emplace_back(-1, event("overlays", overlaysJson()));

  // Copied: a stream dropped while sending leaves the list.
  const std::vector<std::shared_ptr<Stream>> streams(streams_.begin(), streams_.end());
  for (const auto& [view, text] : out)
    for (const auto& stream : streams)
      if (stream->view == view) enqueue(stream, text, *this);
}

// Sets itself again after each round, and its pending timer also keeps the context supplied with
// work.
void ControlServer::Impl::keepAlive() {
  keepAliveTimer_->expires_after(config_.keepAliveInterval);
  keepAliveTimer_->async_wait([this](beast::error_code ec) {
    if (ec) return;
    // A line that starts with a colon is a comment in an event stream: the page sees no event, yet
    // the write can show that the connection is gone.
    const auto ping = std::make_shared<const std::string>(": keep-alive\n\n");
    const std::vector<std::shared_ptr<Stream>> streams(streams_.begin(), streams_.end());
    // With an interval of 15 s, a write under way for more than 30 s closes the stream. writeSince
    // starts anew with each write, so a slow page that still finishes its writes is kept.
    for (const auto& stream : streams) {
      // A write that has not finished in two rounds belongs to a page that stopped reading.
      if (stream->writing && Clock::now() - stream->writeSince > 2 * config_.keepAliveInterval)
        closeStream(stream);
      else
        enqueue(stream, ping, *this);
    }
    keepAlive();
  });
}

ControlServer::ControlServer(ControlServerConfig config, LiveState& live, ControlBackend& backend)
    : impl_(std::make_shared<Impl>(std::move(config), live, backend)) {}

ControlServer::~ControlServer() {
  // Not left to ~Impl: a reply on the loop's thread can hold impl_ for a moment longer, and the
  // I/O thread, which uses the live state and the backend, has to be gone when this returns.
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
