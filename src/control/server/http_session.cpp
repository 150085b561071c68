/*
 * Carries one HTTP connection through its cycle and turns each request into an answer or a live
 * stream. readHead leads to onHead, which limits, parses and checks the head; from there the
 * request goes to serve, or through readBody to serveBody. Answers go out by send, which then
 * reads the next head or ends the connection. The socket handlers keep the session alive while
 * they are pending and share pending_, decision_ and bodyUnread_ without a lock. Work for the bot
 * goes through await, whose reply is posted back to the server's context.
 */
#include "control/server/http_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "control/server/secrets.h"
#include "control/server/web_assets.h"

namespace sk {

namespace http = boost::beast::http;

namespace {

// A reserved connection that does not send a signed-in head at once is closed.
constexpr std::chrono::seconds kReservedHeadTimeout{2};

boost::beast::string_view beastView(std::string_view text) {
  return {text.data(), text.size()};
}

// The head as the policy reads it, parsed by Beast; nullopt when it is not HTTP.
std::optional<RequestHead> parseHead(std::string_view raw) {
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(static_cast<std::uint32_t>(kHeadByteLimit));
  beast::error_code ec;
  parser.put(asio::buffer(raw.data(), raw.size()), ec);
  if ((ec && ec != http::error::need_more) || !parser.is_header_done()) return std::nullopt;
  const auto& req = parser.get();
  RequestHead head;
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  head.version = req.version();
  for (const auto& field : req)
    head.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return head;
}

// Rounds down to whole seconds but says at least one: 2500 ms gives "2 s", 400 ms gives "1 s".
std::string seconds(std::chrono::milliseconds time) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  return std::to_string(whole > 0 ? whole : 1) + " s";
}

}  // namespace

Response makeResponse(int status, std::string_view type, std::string body) {
  Response res{static_cast<http::status>(status), 11};
  for (const auto& [name, value] : securityHeaders()) res.set(beastView(name), beastView(value));
  res.set(http::field::content_type, beastView(type));
  // The body has to be in place before prepare_payload, which derives Content-Length from it; in
  // the other order the length would be that of an empty body.
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response refusalResponse(int status, std::string_view why) {
  Response res = makeResponse(status, "text/plain; charset=utf-8", std::string(why) + "\n");
  res.keep_alive(false);
  return res;
}

Response jsonResponse(int status, std::string body) {
  return makeResponse(status, "application/json; charset=utf-8", std::move(body));
}

HttpSession::HttpSession(ControlServer::Impl& server, tcp::socket socket,
                         ConnectionBudget::Seat seat)
    : server_(server),
      stream_(std::move(socket)),
      seat_(std::move(seat)),
      actionTimer_(stream_.get_executor()) {}

// pending_ may already hold the next request, sent right behind the last one; the read then
// finishes without waiting for more. When the time limit passes, onHead gets an error and closes.
void HttpSession::readHead() {
  waitingForHead_ = true;
  stream_.expires_after(seat_.reserved() ? std::chrono::milliseconds(kReservedHeadTimeout)
                                         : server_.config().readTimeout);
  asio::async_read_until(
      stream_, asio::dynamic_buffer(pending_, kHeadByteLimit), "\r\n\r\n",
      [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->onHead(ec, n); });
}

void HttpSession::onHead(const beast::error_code& ec, std::size_t headBytes) {
  waitingForHead_ = false;
  // The last request's decision must not shape this answer: send reads headOnly from it, and a
  // refusal after a HEAD request would lose its text.
  decision_ = {};
  // not_found means kHeadByteLimit bytes came without the blank line that ends a head. Where the
  // next request starts is unknown, so bodyUnread_ makes send close the connection.
  if (ec == asio::error::not_found) {
    pending_.clear();
    bodyUnread_ = true;
    return send(refusalResponse(431, "The request head is over 8 KB"));
  }
  if (ec) return close();
  const std::string raw = pending_.substr(0, headBytes);
  pending_.erase(0, headBytes);
  if (!headWithinLimits(measureHead(raw))) {
    bodyUnread_ = true;
    return send(refusalResponse(431, "The request head has too many fields"));
  }
  const std::optional<RequestHead> head = parseHead(raw);
  if (!head) {
    bodyUnread_ = true;
    return send(refusalResponse(400, "The request is not HTTP"));
  }
  decision_ = checkRequest(*head, server_.policyContext());
  bodyUnread_ = !decision_.keepAlive;
  // A refused request is left to the branch below and keeps its own status; only one that would
  // pass, but is neither authenticated nor a sign-in, gets the 503 on a reserved seat.
  if (seat_.reserved() && !decision_.refused() && !decision_.authenticated &&
      decision_.route != Route::signIn) {
    bodyUnread_ = true;
    return send(refusalResponse(503, "The control room is busy"));
  }
  if (decision_.refused()) {
    Response res = refusalResponse(decision_.status, decision_.reason);
    if (!decision_.allow.empty()) res.set(http::field::allow, decision_.allow);
    bodyUnread_ = true;
    return send(std::move(res));
  }
  if (decision_.readBody) {
    const auto length = head->field("Content-Length");
    return readBody(length ? std::stoul(std::string(*length)) : 0);
  }
  server_.serve(shared_from_this(), decision_);
}

// Part of the body may have come with the head. With a length of 100 and 30 bytes in pending_, 70
// more are read; with 100 or more there, done runs directly.
void HttpSession::readBody(std::size_t length) {
  const auto done = [self = shared_from_this(), length](beast::error_code ec, std::size_t) {
    if (ec) return self->close();
    const std::string body = self->pending_.substr(0, length);
    self->pending_.erase(0, length);
    self->server_.serveBody(self, self->decision_, body);
  };
  if (pending_.size() >= length) return done({}, 0);
  stream_.expires_after(server_.config().readTimeout);
  asio::async_read(stream_, asio::dynamic_buffer(pending_),
                   asio::transfer_exactly(length - pending_.size()), done);
}

void HttpSession::send(Response res) {
  if (bodyUnread_ || !decision_.keepAlive) res.keep_alive(false);
  // An answer to HEAD keeps the Content-Length the full body would have, but sends no body: a page
  // of 5000 bytes goes out as a length of 5000 and nothing after the head.
  if (decision_.headOnly) {
    const auto size = res.body().size();
    res.body().clear();
    res.content_length(size);
  }
  // async_write reads from the message until it is done, and the handler asks it for keep_alive,
  // so the handler holds it.
  auto held = std::make_shared<Response>(std::move(res));
  stream_.expires_after(server_.config().readTimeout);
  http::async_write(stream_, *held,
                    [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
                      if (ec) return self->close();
                      if (!held->keep_alive()) return self->lingerThenClose();
                      self->readHead();
                    });
}

// A client still sending a body it was refused would see a reset instead of the answer if the
// socket closed now: the sending side ends, and what still comes is read and dropped for a moment.
void HttpSession::lingerThenClose() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(std::chrono::seconds(2));
  drain(64 * 1024);
}

// The budget ends a client that sends fast, the time limit one that sends slowly. Full reads of
// 4096 bytes use up the 64 KB at the sixteenth, which closes.
void HttpSession::drain(std::size_t budget) {
  stream_.async_read_some(asio::buffer(sink_),
                          [self = shared_from_this(), budget](beast::error_code ec, std::size_t n) {
                            if (ec || n >= budget) return self->close();
                            self->drain(budget - n);
                          });
}

// The reply holds the session and the server only weakly: it may come from the loop after either
// has gone.
void HttpSession::await(ActionFn run, std::function<Response(const ActionResult&)> answer) {
  answer_ = std::move(answer);
  answered_ = false;
  abandoned_ = std::make_shared<std::atomic<bool>>(false);
  actionTimer_.expires_after(server_.config().actionTimeout);
  // The timer and the posted reply both test and set answered_, so the first to run sends the
  // answer. The error code alone is not enough: a timer already expired when cancelled still calls
  // its handler without an error.
  actionTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->answered_) return;
    self->answered_ = true;
    self->abandoned_->store(true);
    self->send(jsonResponse(
        504, actionAnswerJson({false, "The bot did not take the change within " +
                                          seconds(self->server_.config().actionTimeout) +
                                          " (is it reconnecting?); it was not made"})));
  });
  QueuedAction action;
  action.run = std::move(run);
  action.abandoned = abandoned_;
  action.reply = [server = server_.weak_from_this(),
                  weakSelf = weak_from_this()](ActionResult result) {
    const auto alive = server.lock();
    if (!alive) return;
    // The reply may run on the bot's thread, while answered_, the timer and the stream have no
    // lock, so the rest is posted to the server's context. The session is looked up only there,
    // since it can go in between.
    asio::post(alive->context(), [weakSelf, result = std::move(result)] {
      const auto self = weakSelf.lock();
      if (!self || self->answered_) return;
      self->answered_ = true;
      self->actionTimer_.cancel();
      self->send(self->answer_(result));
    });
  };
  server_.backend().submit(std::move(action));
}

// Can be called twice, since errors are ignored. The seat stays taken until the last handler lets
// go of the session.
void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

// --- routes ---

PolicyContext ControlServer::Impl::policyContext() const {
  PolicyContext context;
  context.port = port_;
  context.overlayKey = config_.overlayKey;
  context.isSession = [this](std::string_view s) { return sessions_.isLive(s); };
  return context;
}

void ControlServer::Impl::serve(const std::shared_ptr<HttpSession>& session,
                                const Decision& decision) {
  const auto page = [&](std::string_view name) {
    const WebAsset* asset = findWebAsset(name);
    if (!asset) return session->send(refusalResponse(404, "Not found"));
    session->send(makeResponse(200, contentTypeFor(asset->name), std::string(asset->body)));
  };
  const auto query = [&](const char* name) -> const std::string* {
    const auto it = decision.target.query.find(name);
    return it == decision.target.query.end() ? nullptr : &it->second;
  };
  switch (decision.route) {
    // Cuts the first eight characters off the path; substr throws on a shorter path, so this route
    // may only be given to paths at least that long.
    case Route::asset:
      return page(std::string_view(decision.target.path).substr(8));
    case Route::dashboardPage:
      return page("dashboard.html");
    case Route::overlayPage:
      return page("overlay.html");
    case Route::overlayList:
      return session->send(makeResponse(200, "text/html; charset=utf-8",
                                        overlayListPage(port_, config_.overlayKey)));
    case Route::overlayStream:
    case Route::stream:
      if (decision.headOnly)
        return session->send(makeResponse(200, "text/event-stream; charset=utf-8", ""));
      return openStream(session, decision.route == Route::stream ? std::nullopt : decision.view);
    // publishChanges moves chatSent_ on, and the snapshot reads chat only up to there: in the
    // other order the answer would lack the lines still waiting for a push.
    case Route::state:
      hub_->publishChanges();
      return session->send(jsonResponse(200, hub_->snapshot(false)));
    case Route::viewer: {
      const std::string* name = query("name");
      if (!name || name->empty() || name->size() > 200 || hasControlCharacter(*name))
        return session->send(refusalResponse(400, "name is needed"));
      // A successful result's text is sent unchanged as the JSON body; a failed lookup also has
      // status 200 and tells of the failure in its body.
      return session->await(backend_.viewerLookup(*name), [](const ActionResult& result) {
        return jsonResponse(200, result.ok ? result.text : actionAnswerJson(result));
      });
    }
    case Route::signOut:
      sessions_.endAll();
      hub_->closeDashboards();
      return session->send(jsonResponse(200, okJson()));
    case Route::signIn:
    case Route::change:
      return session->send(refusalResponse(500, "The body was not read"));
  }
}

// The connection becomes the page's stream, when its kind has room.
void ControlServer::Impl::openStream(const std::shared_ptr<HttpSession>& session,
                                     std::optional<OverlayView> view) {
  if (!hub_->hasRoom(view))
    return session->send(refusalResponse(503, "Too many pages of this kind are open"));
  session->stream().expires_never();
  hub_->open(session, view);
}

void ControlServer::Impl::serveBody(const std::shared_ptr<HttpSession>& session,
                                    const Decision& decision, const std::string& text) {
  const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded())
    return session->send(jsonResponse(400, actionAnswerJson({false, "The body is not JSON"})));
  if (decision.route == Route::signIn) {
    // A body that is no object gets the same 403 as a missing or wrong token. is_string comes
    // before get_ref, which throws on another type.
    const auto token = body.is_object() ? body.find("token") : body.end();
    if (token == body.end() || !token->is_string() ||
        !constantTimeEquals(token->get_ref<const std::string&>(), config_.token))
      return session->send(
          refusalResponse(403, "Forbidden: open the dashboard address the bot printed"));
    return session->send(jsonResponse(200, sessionJson(sessions_.begin())));
  }
  // Three outcomes: no value means the path names no change (404), a value without run means the
  // body was not accepted (400), and otherwise run goes to await.
  std::optional<ParsedAction> parsed = backend_.parseChange(decision.target.path, body);
  if (!parsed) return session->send(refusalResponse(404, "Not found"));
  if (!parsed->run)
    return session->send(jsonResponse(400, actionAnswerJson({false, parsed->error})));
  session->await(std::move(parsed->run), [](const ActionResult& result) {
    return jsonResponse(200, actionAnswerJson(result));
  });
}

}  // namespace sk
