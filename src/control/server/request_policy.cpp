/*
 * Decides from a request's head alone whether it is served, before any body is read.
 * checkRequest() runs the tests in a fixed order: field count and Host, then route and method,
 * then the body's framing, then the key or session, and for posts the origin and the body's type
 * and size. The first failed test ends it through refuse(), and what is learnt on the way collects
 * in one Decision. The helpers keep no state, and measureHead() with headWithinLimits() works on
 * the raw text, so it needs no parsed head.
 */
#include "control/server/request_policy.h"

#include "control/server/secrets.h"
#include "control/server/web_assets.h"
#include "util/ascii.h"

namespace sk {
namespace {

// Whether a comma-separated field such as Connection holds `token`.
bool listHolds(std::string_view list, std::string_view token) {
  // Each turn takes one item, trims blanks and compares without regard to case, so "keep-alive,
  // Close" holds "close" while "closed" does not.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (equalsIgnoringAsciiCase(item, token)) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

std::optional<std::uint64_t> contentLength(std::string_view text) {
  // Eighteen digits always fit in 64 bits, so the sum below cannot overflow. Signs, blanks and an
  // empty text are refused, not skipped.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Closes the connection on each refusal, since a body may still be waiting unread. Fields set
// earlier, such as `allow`, are kept.
Decision refuse(Decision decision, int status, std::string reason) {
  decision.status = status;
  decision.reason = std::move(reason);
  decision.keepAlive = false;
  return decision;
}

struct PathInfo {
  Route route;
  bool post;
};

// Sets `view` only for overlay pages. The exact "/overlay/stream" has to be tested before the
// "/overlay/" prefix, or "stream" would be looked up as a view's name and not found.
std::optional<PathInfo> routeOf(std::string_view path, std::optional<OverlayView>& view) {
  if (path == "/") return PathInfo{Route::dashboardPage, false};
  if (path.starts_with("/assets/")) {
    if (!findWebAsset(path.substr(8))) return std::nullopt;
    return PathInfo{Route::asset, false};
  }
  if (path == "/overlay" || path == "/overlay/") return PathInfo{Route::overlayList, false};
  if (path == "/overlay/stream") return PathInfo{Route::overlayStream, false};
  if (path.starts_with("/overlay/")) {
    view = overlayViewNamed(path.substr(9));
    if (!view) return std::nullopt;
    return PathInfo{Route::overlayPage, false};
  }
  if (path == "/api/session") return PathInfo{Route::signIn, true};
  if (path == "/api/signout") return PathInfo{Route::signOut, true};
  if (path == "/api/state") return PathInfo{Route::state, false};
  if (path == "/api/stream") return PathInfo{Route::stream, false};
  if (path == "/api/viewer") return PathInfo{Route::viewer, false};
  if (path == "/api/points" || path == "/api/commands" || path == "/api/timedmsg" ||
      path == "/api/timers" || path == "/api/event")
    return PathInfo{Route::change, true};
  return std::nullopt;
}

// The routes opened by the overlay key instead of a session.
bool isOverlayRoute(Route route) {
  return route == Route::overlayList || route == Route::overlayPage ||
         route == Route::overlayStream;
}

}  // namespace

// Built once, on the first call, so the reference stays good for the whole run. The policy lets
// scripts and styles load only from this server's own files: inline ones in a page would not run.
const std::vector<std::pair<std::string_view, std::string_view>>& securityHeaders() {
  static const std::vector<std::pair<std::string_view, std::string_view>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

// Each line ends in CRLF, but the blank line that closes a head is left to the caller.
std::string securityHeaderLines() {
  std::string out;
  for (const auto& [name, value] : securityHeaders())
    out.append(name).append(": ").append(value).append("\r\n");
  return out;
}

// Exactly 64 lowercase hex digits; uppercase ones are refused.
bool isSecretText(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string_view overlayViewName(OverlayView view) {
  switch (view) {
    case OverlayView::alerts:
      return "alerts";
    case OverlayView::chat:
      return "chat";
    case OverlayView::top:
      return "top";
    case OverlayView::event:
      return "event";
  }
  return "";
}

// Goes through overlayViewName(), so the two cannot disagree. Case matters: "Chat" names no view.
std::optional<OverlayView> overlayViewNamed(std::string_view name) {
  for (OverlayView view : kOverlayViews)
    if (overlayViewName(view) == name) return view;
  return std::nullopt;
}

// Gives the first match only, as a view into this head; count() is what reveals duplicates.
std::optional<std::string_view> RequestHead::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (equalsIgnoringAsciiCase(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::size_t RequestHead::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& field : fields)
    if (equalsIgnoringAsciiCase(field.first, name)) ++n;
  return n;
}

HeadMeasure measureHead(std::string_view rawHead) {
  HeadMeasure out;
  out.bytes = rawHead.size();
  // A request line, two fields and the blank line make four newlines, hence 2 fields.
  std::size_t lines = 0;
  for (std::size_t at = rawHead.find('\n'); at != std::string_view::npos;
       at = rawHead.find('\n', at + 1))
    ++lines;
  // The request line and the blank line that ends the head are no fields.
  out.fields = lines >= 2 ? lines - 2 : 0;
  return out;
}

bool headWithinLimits(const HeadMeasure& measure) {
  return measure.bytes <= kHeadByteLimit && measure.fields <= kHeadFieldLimit;
}

Decision checkRequest(const RequestHead& head, const PolicyContext& context) {
  Decision d;
  const auto connection = head.field("Connection");
  // From version 11 on, a connection stays open unless "close" is listed; below that it closes
  // unless "keep-alive" is.
  d.keepAlive = head.version >= 11 ? !(connection && listHolds(*connection, "close"))
                                   : (connection && listHolds(*connection, "keep-alive"));

  if (head.fields.size() > kHeadFieldLimit)
    return refuse(std::move(d), 431, "The request head has too many fields");
  // This test also makes the dereference on the next line valid. A foreign name that resolves to
  // this machine still shows in Host, and so gets 421.
  if (head.count("Host") != 1) return refuse(std::move(d), 400, "Exactly one Host is needed");
  if (!isOwnHost(*head.field("Host"), context.port))
    return refuse(std::move(d), 421, "This server answers only to 127.0.0.1 and localhost");

  d.target = parseTarget(head.target);
  const auto path = routeOf(d.target.path, d.view);
  if (!path) return refuse(std::move(d), 404, "Not found");
  d.route = path->route;

  const bool isGet = head.method == "GET" || head.method == "HEAD";
  // HEAD passes wherever GET does and is only marked by `headOnly`.
  if (path->post ? head.method != "POST" : !isGet) {
    d.allow = path->post ? "POST" : "GET, HEAD";
    return refuse(std::move(d), 405, "Method not allowed");
  }
  d.headOnly = head.method == "HEAD";

  // A body this server will not read would be taken for the next request.
  const auto length = head.field("Content-Length");
  const bool chunked = head.field("Transfer-Encoding").has_value();
  // Starts at zero so that a missing field means no body, while a malformed one leaves it empty
  // and is refused.
  std::optional<std::uint64_t> bodyLength = std::uint64_t{0};
  if (length) bodyLength = contentLength(*length);
  if (!bodyLength || head.count("Content-Length") > 1)
    return refuse(std::move(d), 400, "The Content-Length is not a number");
  if (!path->post && (chunked || *bodyLength > 0)) d.keepAlive = false;

  // Served without key or session, as a browser needs the page and its files before it can sign
  // in.
  if (d.route == Route::asset || d.route == Route::dashboardPage) return d;

  // The pointer leads into `d.target`, so it must not be used once `d` has been moved.
  const auto query = [&](const char* name) -> const std::string* {
    const auto it = d.target.query.find(name);
    return it == d.target.query.end() ? nullptr : &it->second;
  };
  if (isOverlayRoute(d.route)) {
    const std::string* key = query("key");
    // A plain == may stop at the first difference, and its timing would then depend on how much of
    // the key matched.
    if (!key || !constantTimeEquals(*key, context.overlayKey))
      return refuse(std::move(d), 403, "Forbidden: use the overlay address the bot printed");
    // The stream's path names no view, so the query must. It is checked after the key: a wrong key
    // gets 403 whatever the view.
    if (d.route == Route::overlayStream) {
      const std::string* name = query("view");
      d.view = name ? overlayViewNamed(*name) : std::nullopt;
      if (!d.view) return refuse(std::move(d), 400, "view must be alerts, chat, top or event");
    }
    return d;
  }

  if (d.route != Route::signIn) {
    std::optional<std::string_view> session = head.field(kSessionHeader);
    // Only the stream may carry its session in the query, because a browser's EventSource cannot
    // set a header. A header that is present wins, even if it proves invalid.
    if (!session && d.route == Route::stream)
      if (const std::string* s = query("session")) session = *s;
    // The order matters: the form is checked before the lookup, and an unset `isSession` refuses
    // rather than being called.
    if (!session || !isSecretText(*session) || !context.isSession || !context.isSession(*session))
      return refuse(std::move(d), 403, "Forbidden: sign in with the dashboard address");
  }
  // For signIn, no session has been looked at by this point.
  d.authenticated = true;
  // Reads end here. For posts, a missing Origin passes the next test; only a foreign one is
  // refused.
  if (!path->post) return d;

  // Sign-in, sign-out and changes: what a page of another site cannot send.
  if (const auto origin = head.field("Origin"); origin && !isOwnOrigin(*origin, context.port))
    return refuse(std::move(d), 403, "Forbidden: another origin");
  // Signing out needs no body, so its type is not checked; one that is sent anyway stays unread
  // and costs the connection.
  if (d.route == Route::signOut) {
    if (chunked || *bodyLength > 0) d.keepAlive = false;
    return d;
  }
  if (!isJsonContentType(head.field("Content-Type").value_or("")))
    return refuse(std::move(d), 415, "The body must be application/json");
  if (chunked) return refuse(std::move(d), 411, "A Content-Length is needed");
  if (*bodyLength > kBodyLimit) return refuse(std::move(d), 413, "The body is over 16 KB");
  // Set only here, once the length is known to be within kBodyLimit. A post without a
  // Content-Length counts as zero bytes and gets this far too.
  d.readBody = true;
  return d;
}

}  // namespace sk
