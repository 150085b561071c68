// Accepts connections on loopback and routes each request; one thread per connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "chat_frames.h"
#include "extensions_internal.h"
#include "sim.h"

namespace sim {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using ojson = nlohmann::ordered_json;

Reply makeReply(int status, const std::string& contentType, std::string body) {
  Reply r;
  r.res.result(static_cast<unsigned>(status));
  // HTTP/1.1 is a starting value; serveConnection replaces it with the version of the request.
  r.res.version(11);
  r.res.set(http::field::server, "streamkeeper-sim");
  r.res.set(http::field::content_type, contentType);
  r.res.body() = std::move(body);
  return r;
}

Reply jsonReply(int status, const ojson& body) {
  // Writes compact JSON and replaces invalid UTF-8 instead of throwing, since answers may carry
  // text that came from a client.
  return makeReply(status, "application/json",
                   body.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

// feed_ is built from opts_, which works because opts_ is declared before it. The log callback
// captures this, so the Sim has to stay alive as long as the feed may log.
Sim::Sim(SimOptions options, unsigned short port)
    : opts_(std::move(options)),
      port_(port),
      origin_("http://127.0.0.1:" + std::to_string(port)),
      feed_(opts_.streamer, opts_.kaSeconds, [this](const std::string& line) { log(line); }) {}

void Sim::log(const std::string& line) const {
  if (!opts_.quiet) consoleLine("sim: " + line);
}

void Sim::showPost(const RecordedPost& post) const {
  std::string line = (opts_.interactive ? "bot> " : "sim: post: ") + post.text;
  if (!post.valid) {
    line += "\n     (invalid post:";
    for (const auto& p : post.problems) line += " " + p + ";";
    line += ")";
  }
  // The interactive console shows posts even when quiet is set.
  if (opts_.interactive || !opts_.quiet) consoleLine(line);
}

// _Exit skips destructors and exit handlers, so detached connection threads cannot trip over
// objects being torn down. It need not flush either, hence the two explicit flushes first.
void shutdownNow() {
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

namespace {

const char* kPepesPage =
    "<!DOCTYPE html>\n<html><head><title>Pepes</title></head>\n"
    "<body><h1>Pepes</h1><p>The channel's emotes live here.</p></body></html>\n";

std::string pathOf(const std::string& target) {
  // Without a '?', find returns npos and substr keeps the whole target; "/a?b=1" gives "/a".
  return target.substr(0, target.find('?'));
}

}  // namespace

// Routes are tried in a fixed order: control paths, the chat post, playlists, the emote page, then
// extensions. An extension therefore never sees a request that a built-in route has answered.
Reply handleHttp(Sim& sim, const HttpRequest& req) {
  const std::string target(req.target());
  const std::string path = pathOf(target);
  if (path.rfind("/_control/", 0) == 0) return handleControl(sim, req, path);
  if (path == "/" && req.method() == http::verb::post) return handlePost(sim, req);
  if (req.method() == http::verb::get) {
    UptimeSettings uptime;
    {
      // Copies the settings so that the playlist is built from one consistent state without
      // holding the lock.
      std::lock_guard lock(sim.mu);
      uptime = sim.uptime;
    }
    if (auto pl = playlistFor(path, sim.options().streamer, sim.origin(), uptime)) {
      Reply r = makeReply(pl->status, pl->contentType, std::move(pl->body));
      if (!pl->location.empty()) r.res.set(http::field::location, pl->location);
      return r;
    }
    if (path == "/pepes.html") return makeReply(200, "text/html", kPepesPage);
  }
  SimRequest ext{std::string(req.method_string()), target, {}, req.body(), sim.origin()};
  // Assignment means that the last value wins when a header is repeated.
  for (const auto& field : req)
    ext.headers[lowerAscii(std::string(field.name_string()))] = std::string(field.value());
  // The first extension to return a response ends the search; an empty result passes the request
  // on.
  for (auto& extension : registeredExtensions())
    if (auto res = extension->handle(ext))
      return makeReply(res->status, res->contentType, res->body);
  return makeReply(404, "text/plain", "not found: " + path + "\n");
}

namespace {

void serveConnection(Sim& sim, tcp::socket socket) {
  // Lives outside the loop because a read may take in bytes of the next request, which the next
  // turn must find here.
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // A larger body makes the read fail, which ends the connection.
    parser.body_limit(64 * 1024 * 1024);
    // The header is read alone so that an Expect: 100-continue can be answered before the body is
    // awaited.
    http::read_header(socket, buffer, parser, ec);
    if (ec) break;
    // libcurl asks before sending a large body; without an answer it waits a second first.
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
      http::write(socket, go, ec);
      if (ec) break;
    }
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    HttpRequest req = parser.release();
    if (boost::beast::websocket::is_upgrade(req)) {
      if (pathOf(std::string(req.target())) != "/") {
        Reply r = makeReply(404, "text/plain", "no feed here\n");
        r.res.keep_alive(false);
        r.res.prepare_payload();
        http::write(socket, r.res, ec);
        break;
      }
      // Bytes that arrived right behind the upgrade request are already in this buffer, not in the
      // socket, so the feed needs them handed over.
      const auto rest = buffer.data();
      std::string alreadyRead(static_cast<const char*>(rest.data()), rest.size());
      sim.feed().serve(std::move(socket), req, std::move(alreadyRead));
      // Returns instead of breaking, because the socket has been moved away and must not be shut
      // down below.
      return;
    }
    Reply reply = handleHttp(sim, req);
    // The version is set before keep_alive, which chooses the Connection header according to it.
    reply.res.version(req.version());
    if (!req.keep_alive()) reply.res.keep_alive(false);
    reply.res.prepare_payload();
    http::write(socket, reply.res, ec);
    const bool keepAlive = reply.res.keep_alive();
    // Runs even if the write failed, so work such as a shutdown does not depend on the client
    // still listening.
    if (reply.after) reply.after();
    if (ec || !keepAlive) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

void runServer(Sim& sim, tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) {
      sim.log("accept failed: " + ec.message());
      // The pause keeps a lasting error, such as running out of file descriptors, from turning
      // this loop into a busy spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The thread is detached and refers to sim, which must therefore outlive every connection. The
    // lambda is mutable so that it can move its socket on.
    std::thread([&sim, s = std::move(socket)]() mutable {
      serveConnection(sim, std::move(s));
    }).detach();
  }
}

}  // namespace sim
