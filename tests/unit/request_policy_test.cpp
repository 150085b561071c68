// The control room's request policy as a pure table: each head reaches its route or is refused
// with the first failed check's status, in the order of docs/CONTROL_ROOM_API.md.
#include "control/server/request_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sk {
namespace {

// Both have the shape of a real secret, 64 lower-case hex digits, but differ, so a row that offers
// one where the other is needed is refused for its value and not for its form.
const std::string kKey(64, 'a');
const std::string kSession(64, 'b');
// The same number stands as text in kHost and in the Origin fields below; they have to change
// together.
constexpr std::uint16_t kPort = 8123;

// The version is the major digit followed by the minor one: 11 is HTTP/1.1 and 10 is HTTP/1.0.
RequestHead head(std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> fields = {},
                 unsigned version = 11) {
  RequestHead h;
  h.method = std::move(method);
  h.target = std::move(target);
  h.version = version;
  h.fields = std::move(fields);
  return h;
}

const std::pair<std::string, std::string> kHost{"Host", "127.0.0.1:8123"};
// Copies kSession, which is safe at start-up only because variables of one source file are
// initialized in the order they are defined.
const std::pair<std::string, std::string> kSessionField{"X-Streamkeeper-Session", kSession};
const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};

TEST(RequestPolicy, EachHeadReachesItsRouteOrItsFirstRefusal) {
  PolicyContext context;
  context.port = kPort;
  context.overlayKey = kKey;
  // Stands in for the server's list of sessions: exactly one text is a live session.
  context.isSession = [](std::string_view s) { return s == kSession; };
  // Host and 101 more make 102 fields, over the limit of 100. The row expects 431 although its
  // Host is right.
  std::vector<std::pair<std::string, std::string>> manyFields{kHost};
  for (int i = 0; i < 101; ++i) manyFields.emplace_back("a" + std::to_string(i), "1");
  struct Case {
    const char* what;
    RequestHead head;
    int status;
    // Rows that expect a refusal leave this empty, and the route is then not compared.
    std::optional<Route> route = std::nullopt;
  };
  // Most refusal rows break one rule and keep the others, so the status names the check that
  // failed. Where several are broken the order shows: GET on /api/session has no session and still
  // gets 405, because the method is judged first. A session counts in its own header, and in the
  // query only for /api/stream; a cookie does not count. The length 16385 is one byte over 16 *
  // 1024.
  const std::vector<Case> cases = {
      {"the dashboard page holds no data", head("GET", "/", {kHost}), 200, Route::dashboardPage},
      {"the page with any token", head("GET", "/?token=nope", {kHost}), 200, Route::dashboardPage},
      {"an asset", head("GET", "/assets/dashboard.css", {kHost}), 200, Route::asset},
      {"HEAD of an asset", head("HEAD", "/assets/dashboard.css", {kHost}), 200, Route::asset},
      {"more than 100 fields", head("GET", "/", manyFields), 431},
      {"no Host", head("GET", "/", {}), 400},
      {"two Hosts", head("GET", "/", {kHost, kHost}), 400},
      {"another host name", head("GET", "/", {{"Host", "evil.example:8123"}}), 421},
      {"another port", head("GET", "/", {{"Host", "127.0.0.1:8124"}}), 421},
      {"localhost", head("GET", "/api/state", {{"Host", "localhost:8123"}, kSessionField}), 200,
       Route::state},
      {"unknown path", head("GET", "/etc/passwd", {kHost}), 404},
      {"asset outside web/", head("GET", "/assets/../CMakeLists.txt", {kHost}), 404},
      {"unknown overlay page", head("GET", "/overlay/all?key=" + kKey, {kHost}), 404},
      {"POST on a page", head("POST", "/api/state", {kHost, kSessionField}), 405},
      {"GET on a change", head("GET", "/api/points", {kHost, kSessionField}), 405},
      {"GET on the sign-in", head("GET", "/api/session", {kHost}), 405},
      {"overlay without key", head("GET", "/overlay/chat", {kHost}), 403},
      {"overlay with the session", head("GET", "/overlay/chat?key=" + kSession, {kHost}), 403},
      {"overlay with the key", head("GET", "/overlay/chat?key=" + kKey, {kHost}), 200,
       Route::overlayPage},
      {"overlay stream of no view", head("GET", "/overlay/stream?key=" + kKey, {kHost}), 400},
      {"overlay stream", head("GET", "/overlay/stream?view=top&key=" + kKey, {kHost}), 200,
       Route::overlayStream},
      {"state without session", head("GET", "/api/state", {kHost}), 403},
      {"state with only a cookie",
       head("GET", "/api/state", {kHost, {"Cookie", "sk_session=" + kSession}}), 403},
      {"state with the old header", head("GET", "/api/state", {kHost, {"X-Streamkeeper", "1"}}),
       403},
      {"state with the overlay key as session",
       head("GET", "/api/state", {kHost, {"X-Streamkeeper-Session", kKey}}), 403},
      {"state with the key in the query", head("GET", "/api/state?key=" + kKey, {kHost}), 403},
      {"state with a session", head("GET", "/api/state", {kHost, kSessionField}), 200,
       Route::state},
      {"the stream's session in its query", head("GET", "/api/stream?session=" + kSession, {kHost}),
       200, Route::stream},
      {"another path's session in its query",
       head("GET", "/api/state?session=" + kSession, {kHost}), 403},
      {"sign-in needs no session", head("POST", "/api/session", {kHost, kJson}), 200,
       Route::signIn},
      {"sign-in from another origin",
       head("POST", "/api/session", {kHost, kJson, {"Origin", "http://evil.example"}}), 403},
      {"sign-in as a form",
       head("POST", "/api/session", {kHost, {"Content-Type", "application/x-www-form-urlencoded"}}),
       415},
      {"sign-in over 16 KB",
       head("POST", "/api/session", {kHost, kJson, {"Content-Length", "16385"}}), 413},
      {"sign-out without session", head("POST", "/api/signout", {kHost}), 403},
      {"sign-out", head("POST", "/api/signout", {kHost, kSessionField}), 200, Route::signOut},
      {"change without session", head("POST", "/api/points", {kHost, kJson}), 403},
      {"change from another origin",
       head("POST", "/api/points",
            {kHost, kSessionField, kJson, {"Origin", "http://127.0.0.1:8124"}}),
       403},
      {"change as text",
       head("POST", "/api/points", {kHost, kSessionField, {"Content-Type", "text/plain"}}), 415},
      {"change chunked",
       head("POST", "/api/points", {kHost, kSessionField, kJson, {"Transfer-Encoding", "chunked"}}),
       411},
      {"change with a bad length",
       head("POST", "/api/points", {kHost, kSessionField, kJson, {"Content-Length", "-1"}}), 400},
      {"change of the right shape",
       head("POST", "/api/points",
            {kHost,
             kSessionField,
             {"Content-Type", "application/json; charset=utf-8"},
             {"Origin", "http://localhost:8123"},
             {"Content-Length", "30"}}),
       200, Route::change},
      {"timers are a change", head("POST", "/api/timers", {kHost, kSessionField, kJson}), 200,
       Route::change},
      {"GET on timers", head("GET", "/api/timers", {kHost, kSessionField}), 405},
      {"timers without session", head("POST", "/api/timers", {kHost, kJson}), 403},
  };
  for (const Case& c : cases) {
    const Decision d = checkRequest(c.head, context);
    EXPECT_EQ(d.status, c.status) << c.what << ": " << d.reason;
    if (c.route) {
      EXPECT_EQ(d.route, *c.route) << c.what;
    }
    // A refusal has to close the connection, since a body that nobody reads would otherwise be
    // taken for the next request, and it has to say why.
    if (d.refused()) {
      EXPECT_FALSE(d.keepAlive) << c.what;
      EXPECT_FALSE(d.reason.empty()) << c.what;
    }
  }
}

TEST(RequestPolicy, ConnectionCloseAndHttp10EndTheConnectionAndHeadHasNoBody) {
  // Only the port is set, because "/" is served without a key or a session.
  PolicyContext context;
  context.port = kPort;
  EXPECT_TRUE(checkRequest(head("GET", "/", {kHost}), context).keepAlive);
  EXPECT_FALSE(checkRequest(head("GET", "/", {kHost, {"Connection", "close"}}), context).keepAlive);
  // Connection is a comma-separated list compared without regard to case, so "Close" counts even
  // as the second entry.
  EXPECT_FALSE(
      checkRequest(head("GET", "/", {kHost, {"Connection", "TE, Close"}}), context).keepAlive);
  // HTTP/1.0 closes unless the client asks for keep-alive, the reverse of HTTP/1.1, where the
  // connection stays open unless close is asked for.
  EXPECT_FALSE(checkRequest(head("GET", "/", {kHost}, 10), context).keepAlive);
  EXPECT_TRUE(
      checkRequest(head("GET", "/", {kHost, {"Connection", "keep-alive"}}, 10), context).keepAlive);
  // A body on a GET would be read as the next request.
  EXPECT_FALSE(checkRequest(head("GET", "/", {kHost, {"Content-Length", "5"}}), context).keepAlive);
  EXPECT_TRUE(checkRequest(head("HEAD", "/", {kHost}), context).headOnly);
  const Decision wrong = checkRequest(head("PUT", "/", {kHost}), context);
  EXPECT_EQ(wrong.status, 405);
  // A 405 carries the methods that the path does take, for the Allow field of the response.
  EXPECT_EQ(wrong.allow, "GET, HEAD");
}

TEST(RequestPolicy, HeadLimitsCountBytesAndFields) {
  std::string small = "GET / HTTP/1.1\r\nHost: x\r\n";
  // Host and 99 short fields make exactly 100, the highest count that passes. The request line and
  // the empty line at the end are not counted.
  for (int i = 0; i < 99; ++i) small += "a:1\r\n";
  small += "\r\n";
  EXPECT_EQ(measureHead(small).fields, 100u);
  EXPECT_TRUE(headWithinLimits(measureHead(small)));
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 2000; ++i) many += "a:1\r\n";
  many += "\r\n";
  EXPECT_FALSE(headWithinLimits(measureHead(many)));
  // One byte too many with a single field: the byte limit holds by itself, however few the fields
  // are.
  EXPECT_FALSE(headWithinLimits({kHeadByteLimit + 1, 1}));
}

TEST(RequestPolicy, SecretsAreSixtyFourLowerCaseHexDigits) {
  EXPECT_TRUE(isSecretText(std::string(64, 'f')));
  EXPECT_TRUE(isSecretText("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // One digit too few, one too many, upper case, the first letter after f and an empty text.
  // Refusing upper case leaves a single spelling for each secret, so secrets can be compared as
  // plain text.
  EXPECT_FALSE(isSecretText(std::string(63, 'a')));
  EXPECT_FALSE(isSecretText(std::string(65, 'a')));
  EXPECT_FALSE(isSecretText(std::string(64, 'A')));
  EXPECT_FALSE(isSecretText(std::string(64, 'g')));
  EXPECT_FALSE(isSecretText(""));
}

}  // namespace
}  // namespace sk
