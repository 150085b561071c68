// The control room's server on 127.0.0.1 port 0: the security rules as a table of refused
// requests, the routes that answer, the live streams (coalesced, public data only on overlays,
// a stuck page dropped) and the connection limit.
#include "control/server/control_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/room/control_actions.h"
#include "control/server/web_assets.h"
#include "support/deadline.h"

namespace sk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Token and key have the same length but different letters, so a request that swaps one for the
// other can fail only on content. The run id differs from both and starts the id of the stream
// events checked below.
const std::string kToken(64, 't');
const std::string kKey(64, 'k');
const std::string kRun = "0123456789abcdef";

// Answers every action at once, or never (to see the time limit).
class FakeBackend : public ControlBackend {
 public:
  // The leaderboard and systems values are fixed, so a snapshot test can recognise them: alice
  // with 7 points, and the one system "points" set to true.
  std::string leaderboardJson(std::size_t) override {
    return R"([{"name": "alice", "points": 7}])";
  }
  std::string systemsJson() override { return R"({"points": true})"; }
  // The room's own readers, so the server's tests see its real refusals.
  std::optional<ParsedAction> parseChange(const std::string& path,
                                          const nlohmann::json& body) override {
    // Delegating to the real parser means a 400 for a bad name or amount is the room's own ruling.
    // A refused change must stop here, before submit, which the refusal table checks by the
    // submitted count staying 0.
    return parseAction(path, body);
  }
  ActionFn viewerLookup(std::string name) override { return sk::viewerLookup(std::move(name)); }
  void submit(QueuedAction action) override {
    // submit is called from the server's side while a test looks at held from its own thread, so
    // both take this mutex. The reply below runs with it locked, so a reply that called submit
    // again would deadlock.
    std::lock_guard lock(mutex);
    ++submitted;
    if (answer) {
      action.reply(ActionResult{true, "ran"});
    } else {
      // The action is moved in and kept alive, so a test can look at its abandoned flag and call
      // its reply long after the server has given up waiting.
      held.push_back(std::move(action));
    }
  }
  std::mutex mutex;
  int submitted = 0;
  bool answer = true;
  std::vector<QueuedAction> held;
};

// A status of 0 means no complete HTTP response was read; body then holds the error text and
// headers is empty. Header names are looked up exactly as the server spelled them, including upper
// and lower case.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ControlServerTest : public ::testing::Test {
 public:
  void SetUp() override { startServer({}); }

  void startServer(ControlServerConfig config) {
    // The old server must be gone before its successor is built on the same live state and
    // backend. Those two outlive the restart, so lines added earlier are still there, but port and
    // session are replaced: header lists built before a restart are stale.
    server.reset();
    // The three secrets are overwritten whatever the caller passed, so a test fills in just the
    // settings it varies.
    config.token = kToken;
    config.overlayKey = kKey;
    config.run = kRun;
    server = std::make_unique<ControlServer>(config, live, backend);
    // The order matters: listen binds the socket, which is when the system picks the real port for
    // port 0; start begins serving; and signIn is a real request that needs both the running
    // server and the port member.
    server->listen();
    server->start();
    port = server->port();
    session = signIn();
  }

  // A new session, as the dashboard page gets one.
  std::string signIn() {
    // The raw strings around the token join to {"token": "ttt..."}. No session header or Origin is
    // sent, as a page signing in has no session yet.
    const Reply reply = request("POST", "/api/session", {"Content-Type: application/json"},
                                R"({"token": ")" + kToken + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // A refusal returns an empty session instead of parsing a body that may not be JSON. The
    // failed expectation above has already marked the test, and later requests then go out with an
    // empty session header.
    if (reply.status != 200) return {};
    return json::parse(reply.body)["session"];
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string sessionHeader(const std::string& s) const { return "X-Streamkeeper-Session: " + s; }
  std::string sessionHeader() const { return sessionHeader(session); }

  // The socket is blocking and ioc is never run, so reads and writes happen on the calling thread.
  // A read waits for as long as the server stays silent.
  tcp::socket connect() {
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
  }

  // One request as written; the headers are "Name: value" lines.
  Reply request(const std::string& method, const std::string& target,
                std::vector<std::string> headers = {}, const std::string& body = {},
                std::optional<std::string> hostHeader = std::nullopt) {
    // The request is put together as text, not by an HTTP library, so that malformed or unusual
    // input arrives untouched: a second Host field, a path with "..", a missing port. A fresh
    // connection per call keeps one case from influencing the next.
    tcp::socket socket = connect();
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + hostHeader.value_or(host()) +
                       "\r\nConnection: close\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    // A POST states its length even when the body is empty, so the sign-out request goes out with
    // "Content-Length: 0". A GET without a body has no such field.
    if (!body.empty() || method == "POST")
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    asio::write(socket, asio::buffer(text));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 64 << 20 is 67,108,864 bytes, far above a snapshot of 500 long chat lines, so the parser's
    // own limit does not decide a test.
    parser.body_limit(64u << 20);
    beast::error_code ec;
    // With an error code instead of an exception, a connection closed without an answer becomes a
    // Reply of status 0, which polling callers simply treat as "not yet".
    http::read(socket, buffer, parser, ec);
    Reply reply;
    if (ec) {
      reply.body = ec.message();
      return reply;
    }
    reply.status = static_cast<int>(parser.get().result_int());
    // A field sent twice keeps its last value in the map, so the count checks made on it tell
    // presence from absence, not one from two.
    for (const auto& field : parser.get())
      reply.headers[std::string(field.name_string())] = std::string(field.value());
    reply.body = parser.get().body();
    return reply;
  }

  std::vector<std::string> changeHeaders() const {
    // Origin has to stay last: the test of a change without Origin removes it with pop_back. The
    // port and session are read at call time, so call this after startServer.
    return {sessionHeader(), "Content-Type: application/json",
            "Origin: http://127.0.0.1:" + std::to_string(port)};
  }

  // Members are destroyed from the bottom up, so server goes before the backend and live state it
  // works on. Moving it above them would let a running server use destroyed objects.
  LiveState live;
  FakeBackend backend;
  std::unique_ptr<ControlServer> server;
  std::uint16_t port = 0;
  std::string session;
  asio::io_context ioc;
};

void expectSecurityHeaders(const Reply& reply, const std::string& what) {
  // The count check gives a readable failure, while at() below throws if a header is missing and
  // so fails the test at that point. A reply of status 0 must therefore not be passed in.
  EXPECT_EQ(reply.headers.count("Content-Security-Policy"), 1u) << what;
  EXPECT_NE(reply.headers.at("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos)
      << what;
  EXPECT_EQ(reply.headers.at("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(reply.headers.at("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store") << what;
}

TEST_F(ControlServerTest, RefusesEachBreachOfTheRulesWithItsStatusAndNoData) {
  // This text exists only in the chat, so finding it in a refused reply would prove that live data
  // leaked into the refusal.
  live.addChat(ChatKind::chat, "Alice", "secret-chat-marker");
  // The right address with the wrong port serves both as a Host and, with a scheme before it, as
  // an Origin. It shows that the port is compared too.
  const std::string other = "127.0.0.1:" + std::to_string(port + 1);
  const std::string goodBody = R"({"name": "bob", "amount": 5})";
  auto change = changeHeaders();
  // Keeps the headers that do not begin with the prefix; rfind with position 0 is a starts-with
  // test. The full list stays untouched, so each case starts from the same accepted set.
  auto without = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& h : change)
      if (h.rfind(prefix, 0) != 0) out.push_back(h);
    return out;
  };
  auto with = [&](std::vector<std::string> headers, std::string extra) {
    headers.push_back(std::move(extra));
    return headers;
  };
  // An empty host means the correct Host header is sent. A value replaces it, while a second Host
  // field is made through the headers list instead.
  struct Case {
    const char* what;
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    std::optional<std::string> host;
    int status;
  };
  // Most cases start from a request that would pass and spoil one thing, so the status points at
  // the rule that refused it. The wrong-Host cases show precedence: a valid session or overlay key
  // still gives 421. The wrong tokens cover equal length with other content (64 letters) and one
  // character short (63). The oversize body has 17 * 1024 = 17,408 letters in its name alone and
  // gives 413 before its missing amount matters.
  const std::vector<Case> cases = {
      {"sign-in with a wrong token",
       "POST",
       "/api/session",
       {"Content-Type: application/json"},
       R"({"token": ")" + std::string(64, 'a') + R"("})",
       {},
       403},
      {"sign-in with the token cut short",
       "POST",
       "/api/session",
       {"Content-Type: application/json"},
       R"({"token": ")" + kToken.substr(1) + R"("})",
       {},
       403},
      {"sign-in without a token",
       "POST",
       "/api/session",
       {"Content-Type: application/json"},
       "{}",
       {},
       403},
      {"sign-in with the overlay key",
       "POST",
       "/api/session",
       {"Content-Type: application/json"},
       R"({"token": ")" + kKey + R"("})",
       {},
       403},
      {"state without session", "GET", "/api/state", {}, "", {}, 403},
      {"state with any cookie and no session",
       "GET",
       "/api/state",
       {"Cookie: sk_session=" + session},
       "",
       {},
       403},
      {"state with a wrong session",
       "GET",
       "/api/state",
       {sessionHeader(std::string(64, 'c'))},
       "",
       {},
       403},
      {"state with the overlay key as session",
       "GET",
       "/api/state",
       {sessionHeader(kKey)},
       "",
       {},
       403},
      {"state with the token as session",
       "GET",
       "/api/state",
       {sessionHeader(kToken)},
       "",
       {},
       403},
      {"stream without session", "GET", "/api/stream", {}, "", {}, 403},
      {"viewer without session", "GET", "/api/viewer?name=alice", {}, "", {}, 403},
      {"two Host fields", "GET", "/api/state", {sessionHeader(), "Host: " + host()}, "", {}, 400},
      {"a rebinding host name",
       "GET",
       "/api/state",
       {sessionHeader()},
       "",
       "evil.example:" + std::to_string(port),
       421},
      {"another port", "GET", "/api/state", {sessionHeader()}, "", other, 421},
      {"no port in Host", "GET", "/", {}, "", "127.0.0.1", 421},
      {"wrong Host on an asset", "GET", "/assets/dashboard.css", {}, "", "evil.example", 421},
      {"wrong Host with the overlay key",
       "GET",
       "/overlay/?key=" + kKey,
       {},
       "",
       "evil.example",
       421},
      {"cross-origin change",
       "POST",
       "/api/points",
       with(without("Origin"), "Origin: http://evil.example"),
       goodBody,
       {},
       403},
      {"origin on another port",
       "POST",
       "/api/points",
       with(without("Origin"), "Origin: " + std::string("http://") + other),
       goodBody,
       {},
       403},
      {"change with a cookie and the old header but no session",
       "POST",
       "/api/points",
       with(with(without("X-Streamkeeper-Session"), "Cookie: sk_session=" + session),
            "X-Streamkeeper: 1"),
       goodBody,
       {},
       403},
      {"change without session",
       "POST",
       "/api/points",
       without("X-Streamkeeper-Session"),
       goodBody,
       {},
       403},
      {"overlay key on a change",
       "POST",
       "/api/points?key=" + kKey,
       without("X-Streamkeeper-Session"),
       goodBody,
       {},
       403},
      {"overlay key on the snapshot", "GET", "/api/state?key=" + kKey, {}, "", {}, 403},
      {"the session in place of the overlay key",
       "GET",
       "/overlay/chat?key=" + session,
       {},
       "",
       {},
       403},
      {"a name with a NUL", "GET", "/api/viewer?name=bob%00x", {sessionHeader()}, "", {}, 400},
      {"a change with a NUL",
       "POST",
       "/api/points",
       change,
       R"({"name": "bob\u0000x", "amount": 5})",
       {},
       400},
      {"token in place of the overlay key", "GET", "/overlay/chat?key=" + kToken, {}, "", {}, 403},
      {"session in place of the overlay key",
       "GET",
       "/overlay/stream?view=chat",
       {sessionHeader()},
       "",
       {},
       403},
      {"wrong overlay key", "GET", "/overlay/?key=" + std::string(64, 'x'), {}, "", {}, 403},
      {"not JSON by its type",
       "POST",
       "/api/points",
       with(without("Content-Type"), "Content-Type: text/plain"),
       goodBody,
       {},
       415},
      {"a form post",
       "POST",
       "/api/points",
       with(without("Content-Type"), "Content-Type: application/x-www-form-urlencoded"),
       "name=bob",
       {},
       415},
      {"oversize body",
       "POST",
       "/api/points",
       change,
       "{\"name\": \"" + std::string(17 * 1024, 'a') + "\"}",
       {},
       413},
      {"malformed JSON", "POST", "/api/points", change, R"({"name": "bob", )", {}, 400},
      {"JSON that is not an object", "POST", "/api/points", change, "[1, 2]", {}, 400},
      {"amount that is not whole",
       "POST",
       "/api/points",
       change,
       R"({"name": "bob", "amount": 1.5})",
       {},
       400},
      {"GET on a change", "GET", "/api/points", {sessionHeader()}, "", {}, 405},
      {"POST on the snapshot", "POST", "/api/state", change, "{}", {}, 405},
      {"DELETE on the dashboard", "DELETE", "/", {sessionHeader()}, "", {}, 405},
      {"unknown path", "GET", "/etc/passwd", {}, "", {}, 404},
      {"asset outside web/", "GET", "/assets/../CMakeLists.txt", {}, "", {}, 404},
      {"unknown change", "POST", "/api/shutdown", change, "{}", {}, 404},
      {"unknown overlay view", "GET", "/overlay/stream?view=all&key=" + kKey, {}, "", {}, 400},
  };
  for (const Case& c : cases) {
    const Reply reply = request(c.method, c.target, c.headers, c.body, c.host);
    EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
    // Without a response there are no headers to check, and at() would throw and hide the
    // remaining cases.
    if (reply.status == 0) continue;
    expectSecurityHeaders(reply, c.what);
    EXPECT_EQ(reply.body.find("secret-chat-marker"), std::string::npos) << c.what;
    // The run id is part of the signed-in snapshot, so it counts as data that a refusal must not
    // show.
    EXPECT_EQ(reply.body.find(kRun), std::string::npos) << c.what;
    EXPECT_EQ(reply.headers.count("Set-Cookie"), 0u) << c.what;
  }
  // Checked once after the loop: if even one refused change had been handed to the backend, the
  // count would be above 0.
  EXPECT_EQ(backend.submitted, 0);
}

TEST_F(ControlServerTest, PagesAndAssetsComeFromTheEmbeddedFiles) {
  // With an empty asset list the loop below would pass without checking anything.
  ASSERT_FALSE(webAssets().empty());
  for (const WebAsset& asset : webAssets()) {
    const Reply reply = request("GET", "/assets/" + std::string(asset.name));
    EXPECT_EQ(reply.status, 200) << asset.name;
    EXPECT_EQ(reply.body, asset.body) << asset.name;
    EXPECT_EQ(reply.header("Content-Type"), contentTypeFor(asset.name)) << asset.name;
  }
  const WebAsset* dashboard = findWebAsset("dashboard.html");
  ASSERT_NE(dashboard, nullptr);
  // The dashboard page is served without a session, and a token in its address changes nothing:
  // whatever the value, the body is the embedded file.
  const Reply page = request("GET", "/?token=anything");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, dashboard->body);

  // The four overlay views are one page; it is served only with the key.
  const WebAsset* overlay = findWebAsset("overlay.html");
  for (const char* view : {"alerts", "chat", "top", "event"}) {
    const Reply reply =
        request("GET", std::string("/overlay/") + view + "?key=" + kKey + "&lines=8");
    // A build without overlay.html is accepted too, and must then answer 404 to a correct key. The
    // extra lines parameter shows that further query fields do not disturb the route.
    EXPECT_EQ(reply.status, overlay ? 200 : 404) << view;
    if (overlay) {
      EXPECT_EQ(reply.body, overlay->body) << view;
    }
  }

  const Reply list = request("GET", "/overlay/?key=" + kKey);
  EXPECT_EQ(list.status, 200);
  // The list must give complete addresses, with the port in use and the key, because each is meant
  // to be opened as it stands.
  for (const char* view : {"alerts", "chat", "top", "event"})
    EXPECT_NE(list.body.find("http://127.0.0.1:" + std::to_string(port) + "/overlay/" + view +
                             "?key=" + kKey),
              std::string::npos)
        << view;
  EXPECT_EQ(list.body.find("<script"), std::string::npos);
}

TEST_F(ControlServerTest, SnapshotHoldsTheLiveStateAndNoSecret) {
  // The restart comes first because the points name is a construction setting; the session used
  // below is the one from this second server.
  ControlServerConfig named;
  named.pointsName = "Lemons";
  startServer(named);
  // Markup, quotes and a line break go in so that the test can show they come back unchanged after
  // JSON parsing. The snapshot carries names as plain text, and the markup is not altered on the
  // way.
  live.addChat(ChatKind::chat, "<img src=x onerror=alert(1)>", "hi \"there\"\n");
  live.addChat(ChatKind::gift, "Bob", "sent a LEMON", "LEMON", 10);
  live.setFailure("Could not save points");
  live.addWarning("points.txt could not be read: line 1, column 2: ...");
  live.setCommands(R"({"commands": [{"name": "!hi", "text": "hello"}], "timedMessage": null})");
  const Reply reply = request("GET", "/api/state", {sessionHeader()});
  ASSERT_EQ(reply.status, 200);
  const json state = json::parse(reply.body);
  EXPECT_EQ(state["run"], kRun);
  EXPECT_EQ(state["pointsName"], "Lemons");
  // Two addChat calls give three lines because setFailure also adds a line of kind "failure",
  // besides setting lastFailure. The warning adds no line and appears just under status.
  ASSERT_EQ(state["chat"].size(), 3u);
  EXPECT_EQ(state["chat"][0]["name"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(state["chat"][0]["text"], "hi \"there\"\n");
  EXPECT_EQ(state["chat"][1]["kind"], "gift");
  EXPECT_EQ(state["chat"][1]["points"], 10);
  EXPECT_EQ(state["chat"][2]["kind"], "failure");
  EXPECT_EQ(state["status"]["lastFailure"], "Could not save points");
  EXPECT_EQ(state["status"]["warnings"],
            json::array({"points.txt could not be read: line 1, column 2: ..."}));
  // Systems and leaderboard come from the FakeBackend, not the live state, so these two checks
  // prove that the snapshot joins both sources.
  EXPECT_EQ(state["status"]["systems"]["points"], true);
  EXPECT_EQ(state["leaderboard"][0]["name"], "alice");
  EXPECT_EQ(state["commands"][0]["name"], "!hi");
  EXPECT_TRUE(state["timedMessage"].is_null());
  EXPECT_EQ(state["overlays"]["alerts"], 0);
  for (const std::string& secret : {kToken, kKey, session})
    EXPECT_EQ(reply.body.find(secret), std::string::npos);
}

TEST_F(ControlServerTest, AChangeWaitsForTheLoopsAnswerOrItsTimeLimit) {
  // A negative amount is a valid change: it passes the parser and gets the backend's "ran" as its
  // message.
  const Reply done =
      request("POST", "/api/points", changeHeaders(), R"({"name": "bob", "amount": -5})");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(json::parse(done.body), json::parse(R"({"ok": true, "message": "ran"})"));
  // No Origin at all is what a same-origin fetch of some browsers sends: allowed.
  auto headers = changeHeaders();
  // Removes Origin, the last entry of changeHeaders. A missing Origin passes, while a wrong one is
  // refused with 403 in the table above.
  headers.pop_back();
  EXPECT_EQ(
      request("POST", "/api/commands", headers, R"({"op": "add", "name": "!hi", "text": "hello"})")
          .status,
      200);
  // Just the two changes are counted; the sign-in of SetUp does not go through submit.
  EXPECT_EQ(backend.submitted, 2);

  ControlServerConfig slow;
  slow.actionTimeout = 200ms;
  startServer(slow);
  // From here the backend keeps the action without replying, so the 200 ms limit is what ends the
  // request, with 504. The headers below are built anew because the restart changed port and
  // session.
  backend.answer = false;
  const Reply late =
      request("POST", "/api/event", changeHeaders(), R"({"event": "giveaway", "op": "draw"})");
  EXPECT_EQ(late.status, 504);
  EXPECT_EQ(json::parse(late.body)["ok"], false);
  std::lock_guard lock(backend.mutex);
  ASSERT_EQ(backend.held.size(), 1u);
  // The flag is shared with the server, which sets it when the limit passes. That is how the
  // holder of the action can tell that nobody waits for it any more.
  EXPECT_TRUE(backend.held[0].abandoned->load()) << "an action not yet run is dropped";
  // The loop's reply that comes after the time limit goes nowhere and harms nothing.
  backend.held[0].reply({true, "too late"});
}

// A page's stream read as a client would: events split at their blank line.
class StreamReader {
 public:
  StreamReader(tcp::socket socket) : socket_(std::move(socket)) {}
  // Must be called before the first next(). The head ends in "\r\n\r\n", which does not contain
  // "\n\n", so next() would otherwise take the head and the first event as one block.
  std::string head() {
    asio::read_until(socket_, buffer_, "\r\n\r\n");
    return take("\r\n\r\n");
  }
  // The next event (its lines), skipping comments and the retry hint.
  std::optional<std::map<std::string, std::string>> next() {
    for (;;) {
      beast::error_code ec;
      // The read may fetch more than one event; what follows the blank line stays in buffer_ for
      // the next call. It has no time limit of its own, so a test that must not hang uses
      // nextWithin.
      asio::read_until(socket_, buffer_, "\n\n", ec);
      // A stream closed by the server ends here as nullopt, which is how tests recognise that a
      // page was dropped or signed out.
      if (ec) return std::nullopt;
      const std::string block = take("\n\n");
      std::map<std::string, std::string> fields;
      std::size_t at = 0;
      while (at < block.size()) {
        const std::size_t end = block.find('\n', at);
        // take has removed the blank line, so the last line has no '\n' and end is npos. The
        // length npos - at is then cut to what is left of the block.
        const std::string line = block.substr(at, end - at);
        at = end == std::string::npos ? block.size() : end + 1;
        // A comment line starts with its colon, position 0, and is passed over. "event: chat"
        // splits at 5 into "event" and "chat"; a later ": " inside JSON data stays in the value.
        // Two data lines in one event would leave just the second.
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0)
          fields[line.substr(0, colon)] = line.substr(colon + 2);
      }
      // A block without an event field, such as the retry hint or a comment, sends the loop on to
      // read the next one.
      if (fields.count("event")) return fields;
    }
  }
  tcp::socket& socket() { return socket_; }

 private:
  // The end mark must already be in the buffer, as it is after a successful read_until. With
  // "event: chat\n\nevent: g" and the mark "\n\n", the mark is at 11, 13 bytes are consumed,
  // "event: chat" is returned and "event: g" waits for the next call.
  std::string take(const std::string& end) {
    const std::string all = beast::buffers_to_string(buffer_.data());
    const std::size_t at = all.find(end);
    buffer_.consume(at + end.size());
    return all.substr(0, at);
  }
  tcp::socket socket_;
  asio::streambuf buffer_;
};

// The next event of the stream, or nullopt when none comes within `limit` (the socket is then
// shut, so the reader is done with).
std::optional<std::map<std::string, std::string>> nextWithin(StreamReader& reader,
                                                             std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable done;
  bool read = false;
  // The read blocks on the calling thread while this thread measures the time. Shutting the socket
  // down is what wakes the read, which then fails and makes next() return nullopt.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a read that finished before this wait began: read is already true, so
    // the missed notification does no harm. It also ignores spurious wake-ups.
    if (!done.wait_for(lock, limit, [&] { return read; })) {
      // Ends the blocked read on either system (asio's shutdown is the socket call itself).
      boost::system::error_code ignored;
      reader.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  });
  auto event = reader.next();
  {
    std::lock_guard lock(mutex);
    read = true;
  }
  done.notify_one();
  // The thread uses this function's locals by reference, so it has to end before they go out of
  // scope.
  watchdog.join();
  return event;
}

// The caller passes a connected socket so that it can set options on it first, as the slow-reader
// test does. No "Connection: close" is sent, and the response head is left unread for head().
StreamReader openStream(ControlServerTest& t, tcp::socket socket, const std::string& target,
                        const std::vector<std::string>& headers = {}) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + t.host() + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  asio::write(socket, asio::buffer(text + "\r\n"));
  return StreamReader(std::move(socket));
}

TEST_F(ControlServerTest, EachSignInMakesANewSessionAndSignOutEndsThemAllAndTheirStreams) {
  const std::string first = session;
  const std::string second = signIn();
  // 64 lowercase hex digits stand for 32 bytes.
  EXPECT_EQ(second.size(), 64u);
  EXPECT_EQ(second.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
  // The first sign-in's session keeps working after the second; localhost is served too.
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(first)}).status, 200);
  EXPECT_EQ(
      request("GET", "/api/state", {sessionHeader(second)}, "", "localhost:" + std::to_string(port))
          .status,
      200);
  // A session opens no overlay, the overlay key no session.
  EXPECT_EQ(request("GET", "/overlay/?key=" + first).status, 403);
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(kKey)}).status, 403);

  // The stream takes its session from the query here, since a browser's EventSource cannot set
  // request headers. The header works as well, as the next test shows.
  StreamReader stream = openStream(*this, connect(), "/api/stream?session=" + first);
  stream.head();
  // Having read the snapshot, the test knows that the stream is open before the sign-out. The
  // close seen afterwards is therefore the sign-out's work.
  ASSERT_TRUE(stream.next());
  // The second session signs out, yet the stream belongs to the first: sign-out ends both, not
  // just the caller's. The request has no body and no Content-Type.
  const Reply out =
      request("POST", "/api/signout",
              {sessionHeader(second), "Origin: http://127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(json::parse(out.body), json::parse(R"({"ok": true})"));
  EXPECT_FALSE(stream.next()) << "the open dashboard stream was closed";
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(first)}).status, 403);
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(second)}).status, 403);
  // The token stays good for the whole run.
  const std::string third = signIn();
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(third)}).status, 200);
  // At most 32 live: the 33rd sign-in ends the oldest.
  for (int i = 0; i < 32; ++i) signIn();
  // The sign-out emptied the list, so third is the oldest. Together with 31 sign-ins of the loop
  // it fills the 32 places, and the loop's last one pushes it out.
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader(third)}).status, 403);
}

TEST_F(ControlServerTest, DashboardStreamStartsWithTheSnapshotThenCoalescesEachChange) {
  live.addChat(ChatKind::chat, "Alice", "before");
  StreamReader stream = openStream(*this, connect(), "/api/stream", {sessionHeader()});
  const std::string head = stream.head();
  EXPECT_NE(head.find("200 OK"), std::string::npos);
  EXPECT_NE(head.find("text/event-stream"), std::string::npos);
  EXPECT_NE(head.find("Content-Security-Policy"), std::string::npos);
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["event"], "snapshot");
  // An id is the run, a dash and a rising number, so the first is "0123456789abcdef-1". lastSeq
  // below starts at that 1.
  EXPECT_EQ((*first)["id"], kRun + "-1");
  EXPECT_EQ(json::parse((*first)["data"])["chat"][0]["text"], "before");

  // A burst of 300 lines reaches the page whole, in order, in a few coalesced events.
  for (int i = 0; i < 300; ++i) live.addChat(ChatKind::chat, "Bob", "line " + std::to_string(i));
  std::vector<std::string> seen;
  std::uint64_t lastSeq = 1;
  int chatEvents = 0;
  while (seen.size() < 300) {
    auto event = stream.next();
    ASSERT_TRUE(event);
    const std::string id = (*event)["id"];
    // The prefix is 16 characters of run plus the dash, so the number starts at position 17.
    // Numbers are checked for events of other kinds too, before those are skipped, and must rise
    // but may leave gaps.
    ASSERT_EQ(id.substr(0, kRun.size() + 1), kRun + "-");
    const std::uint64_t seq = std::stoull(id.substr(kRun.size() + 1));
    EXPECT_GT(seq, lastSeq);
    lastSeq = seq;
    if ((*event)["event"] != "chat") continue;
    ++chatEvents;
    for (const auto& item : json::parse((*event)["data"])) seen.push_back(item["text"]);
  }
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], "line " + std::to_string(i));
  // The number of events depends on timing, so the test sets just an upper bound: 300 lines in
  // fewer than 10 events.
  EXPECT_LT(chatEvents, 10) << "the burst was not coalesced";

  // Other parts arrive as their own events.
  live.setCommands(R"({"commands": [], "timedMessage": {"minutes": 5, "text": "hi"}})");
  live.setConnected();
  std::set<std::string> names;
  // The set counts distinct names, so a repeated status event does not end the loop early.
  // Commands and status may arrive in either order.
  while (names.size() < 2) {
    auto event = stream.next();
    ASSERT_TRUE(event);
    names.insert((*event)["event"]);
    if ((*event)["event"] == "commands") {
      EXPECT_EQ(json::parse((*event)["data"])["timedMessage"]["minutes"], 5);
    }
    if ((*event)["event"] == "status") {
      EXPECT_EQ(json::parse((*event)["data"])["connected"], true);
    }
  }
}

TEST_F(ControlServerTest, OverlaysGetPublicDataOnlyAndNoOldGiftAsAnAlert) {
  live.addChat(ChatKind::gift, "Early", "sent a LEMON", "LEMON", 10);
  live.setFailure("Could not save points");
  StreamReader alerts = openStream(*this, connect(), "/overlay/stream?view=alerts&key=" + kKey);
  alerts.head();
  StreamReader chat = openStream(*this, connect(), "/overlay/stream?view=chat&key=" + kKey);
  chat.head();
  auto snapshot = alerts.next();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["event"], "snapshot");
  const json data = json::parse((*snapshot)["data"]);
  // The dashboard would show two lines here, the gift and the failure; the overlay's snapshot
  // leaves the failure out, and has no status part at all.
  ASSERT_EQ(data["chat"].size(), 1u) << "failures are not public";
  EXPECT_EQ(data["chat"][0]["name"], "Early");
  EXPECT_FALSE(data.contains("status"));
  EXPECT_EQ(data["pointsName"], "Points");
  ASSERT_EQ((*chat.next())["event"], "snapshot");

  // The counts are polled because they are read through separate requests while the server works
  // on its own.
  EXPECT_TRUE(test::eventually(
      [&] {
        const json state = json::parse(request("GET", "/api/state", {sessionHeader()}).body);
        return state["overlays"]["alerts"] == 1 && state["overlays"]["chat"] == 1;
      },
      10s));

  live.addChat(ChatKind::chat, "Carol", "hello");
  live.setFailure("Could not save commands");
  live.addChat(ChatKind::gift, "Dave", "sent a DIAMOND", "DIAMOND", 100);
  // This must be the first event after the snapshot: Early's gift is not sent again as an alert,
  // and neither Carol's line nor the failure reaches this view.
  auto gift = alerts.next();
  ASSERT_TRUE(gift);
  EXPECT_EQ((*gift)["event"], "gift");
  const json g = json::parse((*gift)["data"]);
  EXPECT_EQ(g["name"], "Dave");
  EXPECT_EQ(g["gift"], "DIAMOND");
  EXPECT_EQ(g["points"], 100);

  std::vector<std::string> lines;
  // The chat view shows gifts as lines too, so Carol and Dave are expected. They may come in one
  // event or two, hence the loop over lines, not events.
  while (lines.size() < 2) {
    auto event = chat.next();
    ASSERT_TRUE(event);
    ASSERT_EQ((*event)["event"], "chat");
    for (const auto& item : json::parse((*event)["data"])) {
      EXPECT_NE(item["kind"], "failure");
      lines.push_back(item["name"]);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Carol", "Dave"}));

  // Closing the page is seen at once in the counts.
  chat.socket().close();
  EXPECT_TRUE(test::eventually(
      [&] {
        const json state = json::parse(request("GET", "/api/state", {sessionHeader()}).body);
        return state["overlays"]["chat"] == 0 && state["overlays"]["alerts"] == 1;
      },
      10s));
}

// An overlay opened while the room is busy still gets what comes after it. Its opening pushes
// what changed so far to the open pages; a line counted between that push and the page being
// watched once left a mark nobody was told of, and every later mark then waited on it: the
// page, and every page after it, got its snapshot and nothing more. Nothing here asks for
// /api/state, which would push the marks and hide it.
TEST_F(ControlServerTest, AnOverlayOpenedDuringABusyChatGetsWhatComesAfter) {
  // The fault being guarded against depends on timing, so one round could pass by luck; many
  // rounds make a miss far less likely.
  for (int round = 0; round < 60; ++round) {
    std::atomic<bool> busy{true};
    std::thread chat([&] {
      while (busy.load()) live.addChat(ChatKind::chat, "Busy", "a line");
    });
    StreamReader alerts = openStream(*this, connect(), "/overlay/stream?view=alerts&key=" + kKey);
    alerts.head();
    // The time limit turns a silent stream into a failed assertion instead of a test that hangs.
    auto snapshot = nextWithin(alerts, 5s);
    // The writer is stopped and joined before the assertions, because a failed ASSERT leaves the
    // function and destroying a thread that is still joinable ends the whole program.
    busy = false;
    chat.join();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ((*snapshot)["event"], "snapshot");

    // A name with the round number shows that the gift belongs to this round and not to an earlier
    // one. The chat lines give this view no event, so the gift is the next thing it reads.
    const std::string giver = "Giver" + std::to_string(round);
    live.addChat(ChatKind::gift, giver, "sent a LEMON", "LEMON", 10);
    auto gift = nextWithin(alerts, 3s);
    ASSERT_TRUE(gift) << "round " << round << ": the overlay got nothing after its snapshot";
    EXPECT_EQ((*gift)["event"], "gift");
    EXPECT_EQ(json::parse((*gift)["data"])["name"], giver);
    // One overlay view has room for eight streams, so 60 rounds need each page to be closed again.
    alerts.socket().close();
  }
}

// Follows, subscriptions and hosts reach the alerts view as their own events; a deletion reaches
// the dashboards and the chat overlays as the lines' ids, and a line deleted before it was pushed
// never reaches a chat overlay.
TEST_F(ControlServerTest, ChannelEventsAndDeletionsReachTheirViews) {
  // serviceId is the outside id, used to find lines to delete and to spot repeats. addChat returns
  // the room's own number for the line, and that number is what the deleted event carries.
  const auto line = [](ChatKind kind, std::string name, std::string text, std::string serviceId,
                       std::int64_t count = 0) {
    ChatItem item;
    item.kind = kind;
    item.name = std::move(name);
    item.text = std::move(text);
    item.serviceId = std::move(serviceId);
    item.count = count;
    return item;
  };
  const std::uint64_t early = live.addChat(line(ChatKind::chat, "Ann", "early", "m-0"));
  StreamReader alerts = openStream(*this, connect(), "/overlay/stream?view=alerts&key=" + kKey);
  StreamReader chat = openStream(*this, connect(), "/overlay/stream?view=chat&key=" + kKey);
  StreamReader dashboard = openStream(*this, connect(), "/api/stream", {sessionHeader()});
  // Reading the three snapshots first makes sure the pages are open, so what follows comes to them
  // as events and is not folded into a snapshot.
  for (StreamReader* stream : {&alerts, &chat, &dashboard}) {
    stream->head();
    ASSERT_EQ((*stream->next())["event"], "snapshot");
  }

  live.addChat(line(ChatKind::follow, "Fay", "followed", "f-1"));
  live.addChat(line(ChatKind::subscription, "Sam", "subscribed for 2 months", "s-1", 2));
  live.addChat(line(ChatKind::ban, "Ann", "was banned", "b-1"));
  live.addChat(line(ChatKind::host, "Hal", "is hosting with 9 viewers", "h-1", 9));
  live.addChat(line(ChatKind::follow, "Fay", "followed", "f-1"));  // sent again: no alert
  const std::uint64_t shortLived = live.addChat(line(ChatKind::chat, "Ann", "soon gone", "m-1"));
  // One deletion covers two situations: m-0 was already in the snapshots, while m-1 was added a
  // moment ago and should be withdrawn before it is pushed.
  live.deleteByServiceIds({"m-0", "m-1"});
  live.addChat(line(ChatKind::chat, "Ben", "stays", "m-2"));

  std::vector<std::pair<std::string, json>> alerted;
  // Five channel items went in but three alerts come out, in the order added: the ban is no alert
  // and the repeated f-1 is dropped.
  while (alerted.size() < 3) {
    auto event = alerts.next();
    ASSERT_TRUE(event);
    alerted.emplace_back((*event)["event"], json::parse((*event)["data"]));
  }
  EXPECT_EQ(alerted[0].first, "follow");
  EXPECT_EQ(alerted[0].second["name"], "Fay");
  EXPECT_EQ(alerted[1].first, "subscription");
  // The same count field is named by kind on the way out: months for a subscription, viewers for a
  // host.
  EXPECT_EQ(alerted[1].second["months"], 2);
  EXPECT_EQ(alerted[2].first, "host");
  EXPECT_EQ(alerted[2].second["viewers"], 9);

  // The chat overlay: only Ben's line, then the deleted ids (the early line's among them).
  std::vector<std::string> shown;
  std::optional<json> deletedIds;
  // The chat and deleted events are separate, so the loop waits until both have come, whichever is
  // first.
  while (!deletedIds || shown.empty()) {
    auto event = chat.next();
    ASSERT_TRUE(event);
    if ((*event)["event"] == "chat")
      for (const auto& item : json::parse((*event)["data"])) shown.push_back(item["text"]);
    if ((*event)["event"] == "deleted") deletedIds = json::parse((*event)["data"])["ids"];
  }
  EXPECT_EQ(shown, std::vector<std::string>{"stays"});
  // The braces make the JSON array [early, shortLived]. The overlay is told of the short-lived id
  // too, although it was not shown that line.
  EXPECT_EQ(*deletedIds, (json{early, shortLived}));

  // The dashboard: every line, the short-lived one marked, then the same ids.
  std::map<std::string, json> kinds;
  deletedIds.reset();
  // Six texts are expected: followed, subscribed, was banned, is hosting, soon gone and stays. The
  // early line came with the snapshot, and the map would fold a repeated "followed" into one
  // entry.
  while (!deletedIds || kinds.size() < 6) {
    auto event = dashboard.next();
    ASSERT_TRUE(event);
    if ((*event)["event"] == "chat")
      for (const auto& item : json::parse((*event)["data"])) kinds[item["text"]] = item;
    if ((*event)["event"] == "deleted") deletedIds = json::parse((*event)["data"])["ids"];
  }
  EXPECT_EQ(kinds["was banned"]["kind"], "ban");
  EXPECT_EQ(kinds["soon gone"]["deleted"], true);
  EXPECT_EQ(kinds["stays"]["deleted"], false);
  EXPECT_EQ(*deletedIds, (json{early, shortLived}));

  // A page opened now finds the deleted lines left out of its snapshot, or marked.
  StreamReader later = openStream(*this, connect(), "/overlay/stream?view=chat&key=" + kKey);
  later.head();
  const json snapshot = json::parse((*later.next())["data"]);
  ASSERT_EQ(snapshot["chat"].size(), 1u);
  EXPECT_EQ(snapshot["chat"][0]["text"], "stays");
  const json state = json::parse(request("GET", "/api/state", {sessionHeader()}).body);
  // Index 0 is Ann's early line. The dashboard snapshot keeps a deleted line in its place with a
  // mark, where the overlay snapshot above leaves it out.
  EXPECT_EQ(state["chat"][0]["deleted"], true);
}

TEST_F(ControlServerTest, APageThatStopsReadingIsDroppedNotBufferedWithoutEnd) {
  ControlServerConfig small;
  // 65,536 bytes of waiting events are allowed, so a flood passes the bound quickly.
  small.streamBufferLimit = 64 * 1024;
  startServer(small);
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  // The small receive buffer is set before connecting, since the TCP window is negotiated then.
  // With less room in the system's buffers, the server's own queue fills sooner.
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  StreamReader stuck = openStream(*this, std::move(socket), "/api/stream", {sessionHeader()});
  // Waiting for the count to reach 1 first keeps the later check for 0 from passing before the
  // stream has even opened.
  ASSERT_TRUE(test::eventually([&] { return server->dashboardsOpen() == 1; }, 10s));
  const std::string big(2000, 'x');
  EXPECT_TRUE(test::eventually(
      [&] {
        // One pass adds 200 * 2000 = 400,000 bytes of text, well over the limit. It repeats
        // because the system's socket buffers swallow an unknown amount first, and the pause lets
        // the server push.
        for (int i = 0; i < 200; ++i) live.addChat(ChatKind::chat, "Flood", big);
        std::this_thread::sleep_for(20ms);
        return server->dashboardsOpen() == 0;
      },
      10s));
  // The server still answers others.
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader()}).status, 200);
}

TEST_F(ControlServerTest, ALongChatsSnapshotIsNoSlowReadersBacklog) {
  // 500 long lines make a snapshot over the 1 MB bound of a page's waiting events.
  for (int i = 0; i < 500; ++i) live.addChat(ChatKind::chat, "Long", std::string(2500, 'x'));
  StreamReader stream = openStream(*this, connect(), "/api/stream", {sessionHeader()});
  stream.head();
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["event"], "snapshot");
  EXPECT_GT((*first)["data"].size(), 1u << 20);
  EXPECT_EQ(json::parse((*first)["data"])["chat"].size(), 500u);
  live.addChat(ChatKind::chat, "Next", "after");
  auto next = stream.next();
  ASSERT_TRUE(next) << "the stream was closed after its snapshot";
  EXPECT_EQ(server->dashboardsOpen(), 1);
}

// Raw bytes in, everything the server answers until it closes (or `wait` passes).
std::string rawExchange(ControlServerTest& t, const std::string& text,
                        std::chrono::milliseconds wait = 5s) {
  tcp::socket socket = t.connect();
  asio::write(socket, asio::buffer(text));
  std::string out;
  const auto until = std::chrono::steady_clock::now() + wait;
  // Set after the write, so that the request goes out whole in blocking mode. From here read_some
  // returns at once and the loop can watch the clock.
  socket.non_blocking(true);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    beast::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    // The server closing the connection ends the loop this way. Running out of time is not
    // reported: the caller just gets what has arrived.
    if (ec) break;
    out.append(buffer, n);
  }
  return out;
}

TEST_F(ControlServerTest, HeadsOfManyFieldsHttp10CloseAndHeadAreAnsweredAsTheyAsk) {
  std::string many = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
  for (int i = 0; i < 2000; ++i) many += "a:b\r\n";
  EXPECT_EQ(rawExchange(*this, many + "\r\n").substr(0, 12), "HTTP/1.1 431");
  // Host plus 100 short fields makes 101. These fields are 5 bytes each, about 500 in total, so it
  // is the number of fields that is refused here and not the size of the head.
  std::string hundredOne = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
  for (int i = 0; i < 100; ++i) hundredOne += "a:b\r\n";
  EXPECT_EQ(rawExchange(*this, hundredOne + "\r\n").substr(0, 12), "HTTP/1.1 431");

  // HTTP/1.0 and Connection: close are answered, then closed at once (not after 10 s).
  for (const std::string& head :
       {"GET /assets/dashboard.css HTTP/1.0\r\nHost: " + host() + "\r\n\r\n",
        "GET /assets/dashboard.css HTTP/1.1\r\nHost: " + host() +
            "\r\nConnection: close\r\n\r\n"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = rawExchange(*this, head);
    // rawExchange gives up after 5 s by default, so finishing within 3 s proves that the server
    // closed the connection itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << head;
    EXPECT_NE(answer.find(" 200 OK"), std::string::npos) << head;
  }

  const WebAsset* css = findWebAsset("dashboard.css");
  ASSERT_NE(css, nullptr);
  const std::string head =
      rawExchange(*this, "HEAD /assets/dashboard.css HTTP/1.1\r\nHost: " + host() +
                             "\r\nConnection: close\r\n\r\n");
  // HEAD must announce the length that a GET would send, while nothing follows the blank line.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(css->body.size())), std::string::npos);
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD has no body";
}

TEST_F(ControlServerTest, FullOverlayAndIdleCapsLeaveTheSignedInDashboardServed) {
  ControlServerConfig few;
  few.maxConnections = 12;
  startServer(few);
  // Eight streams of one overlay view are all that view gets.
  std::vector<tcp::socket> overlays;
  for (int i = 0; i < 8; ++i) {
    overlays.push_back(connect());
    asio::write(overlays.back(), asio::buffer("GET /overlay/stream?view=chat&key=" + kKey +
                                              " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
    std::string head(12, ' ');
    // Twelve bytes are exactly "HTTP/1.1 200". The rest stays unread and the sockets stay in the
    // vector, so the eight streams remain open for the checks below.
    asio::read(overlays.back(), asio::buffer(head));
    EXPECT_EQ(head, "HTTP/1.1 200");
  }
  // The ninth stream has the right key and is refused with 503 for the view's own limit: 8 of 12
  // connections are in use, so the total is not yet reached.
  EXPECT_EQ(rawExchange(*this,
                        "GET /overlay/stream?view=chat&key=" + kKey +
                            " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n",
                        2s)
                .substr(0, 12),
            "HTTP/1.1 503");
  // Idle sockets take the rest of the general share, and cannot hold the reserve.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(connect());
  // Connecting succeeds before the server has accepted, so it gets time to count the idle sockets.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(request("GET", "/assets/dashboard.css").status, 503);
  // The same crowd that turns the asset away lets a signed-in request through. The sign-in below
  // has no session yet and is served as well, so a new dashboard can still get in.
  EXPECT_EQ(request("GET", "/api/state", {sessionHeader()}).status, 200);
  EXPECT_EQ(signIn().size(), 64u);
}

TEST_F(ControlServerTest, ConnectionsBeyondTheLimitAreRefusedAtOnce) {
  ControlServerConfig few;
  few.maxConnections = 4;
  startServer(few);
  std::vector<tcp::socket> open;
  // Twelve sockets against a limit of 4, so the general share stays full however the server treats
  // the surplus ones.
  for (int i = 0; i < 4 + 8; ++i) open.push_back(connect());
  // The server counts a connection once it has accepted it; past the general share only a
  // signed-in request is served.
  Reply refused;
  ASSERT_TRUE(test::eventually(
      [&] {
        refused = request("GET", "/assets/dashboard.css");
        return refused.status == 503;
      },
      10s));
  expectSecurityHeaders(refused, "busy");
  // Destroying the sockets closes them. The server notices a little later, so the recovery is
  // polled for.
  open.clear();
  EXPECT_TRUE(
      test::eventually([&] { return request("GET", "/assets/dashboard.css").status == 200; }, 10s));
}

TEST_F(ControlServerTest, ATakenPortIsAStartUpErrorNamingTheSetting) {
  ControlServerConfig same;
  same.port = port;
  LiveState otherLive;
  // The second server is built with the port that the fixture's server holds and is not started;
  // listen alone has to report the conflict by throwing.
  ControlServer second(same, otherLive, backend);
  try {
    second.listen();
    FAIL() << "a second server listened on the same port";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // The message is for the person starting the program, so it has to name the setting to change
    // as well as the cause.
    EXPECT_NE(what.find("dashboardPort"), std::string::npos) << what;
    EXPECT_NE(what.find("in use"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace sk
