#pragma once
// The control room's one request policy: what a request head may be, and which route it reaches
// or the first check it fails, in the order of the table in docs/CONTROL_ROOM_API.md. Pure: no
// sockets, no clock, so every rule is tested as a table of heads and can be fuzzed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/server/request_rules.h"

namespace sk {

// Limits on what a client may send.
inline constexpr std::size_t kHeadByteLimit = 8 * 1024;  // request line and fields, with line ends
inline constexpr std::size_t kHeadFieldLimit = 100;
inline constexpr std::size_t kBodyLimit = 16 * 1024;
inline constexpr const char* kSessionHeader = "X-Streamkeeper-Session";

// The headers on every answer, Beast's and the raw heads of the event streams alike.
const std::vector<std::pair<std::string_view, std::string_view>>& securityHeaders();
// The same as "Name: value\r\n" lines.
std::string securityHeaderLines();

// The one format of the control token, the overlay key and a session: 64 lower-case hex digits.
bool isSecretText(std::string_view text);

// Which page of the overlay views.
enum class OverlayView { alerts, chat, top, event };
inline constexpr OverlayView kOverlayViews[] = {OverlayView::alerts, OverlayView::chat,
                                                OverlayView::top, OverlayView::event};
std::string_view overlayViewName(OverlayView view);
std::optional<OverlayView> overlayViewNamed(std::string_view name);

enum class Route {
  asset,          // GET /assets/NAME
  dashboardPage,  // GET /
  overlayList,    // GET /overlay/
  overlayPage,    // GET /overlay/alerts|chat|top|event
  overlayStream,  // GET /overlay/stream
  signIn,         // POST /api/session
  signOut,        // POST /api/signout
  state,          // GET /api/state
  stream,         // GET /api/stream
  viewer,         // GET /api/viewer
  change,         // POST /api/points|commands|timedmsg|event
};

// A parsed request head, as the policy reads it. Field names are compared without case.
struct RequestHead {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string target;
  unsigned version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value of the field, if present.
  std::optional<std::string_view> field(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

// What the policy needs to know of the running server.
struct PolicyContext {
  std::uint16_t port = 0;
  std::string_view overlayKey;
  // True for a session live now (compared in constant time).
  std::function<bool(std::string_view)> isSession;
};

struct Decision {
  int status = 200;    // 200: the route was reached; else the refusal's status
  std::string reason;  // a refusal's short text, naming no data
  Route route = Route::asset;
  Target target;
  std::optional<OverlayView> view;  // overlay page and stream
  std::string allow;                // for 405
  bool readBody = false;            // a POST whose body is to be read (sign-in and changes)
  bool headOnly = false;            // HEAD: answer without the body
  bool keepAlive = true;            // false for HTTP/1.0 without keep-alive, or Connection: close
  bool authenticated = false;       // carried a live session (or is the sign-in)

  bool refused() const { return status != 200; }
};

// The route of the head, or its first refusal.
Decision checkRequest(const RequestHead& head, const PolicyContext& context);

// Counts a raw head's bytes and fields (lines after the request line) as they arrive; a head
// over either limit is refused with 431 before anything parses it.
struct HeadMeasure {
  std::size_t bytes = 0;
  std::size_t fields = 0;
};
HeadMeasure measureHead(std::string_view rawHead);
bool headWithinLimits(const HeadMeasure& measure);

}  // namespace sk
