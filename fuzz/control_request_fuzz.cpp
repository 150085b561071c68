// What any local page can send the control room: a request head (target, cookies, headers,
// content type) and a body, as raw bytes. The head is measured and parsed as the server does,
// checked by checkRequest, and a body the policy lets through is read by the action-body parser.
// Every refusal must be a 4xx/5xx with a reason and close the connection; a route is only
// reached with the session, the overlay key or no secret at all as the route asks.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "control/room/control_actions.h"
#include "control/server/request_policy.h"

namespace {

const std::string kKey(64, 'a');
const std::string kSession(64, 'b');

// "METHOD TARGET HTTP/1.x" then "Name: value" lines, then a blank line, then the body.
bool splitRequest(std::string_view text, sk::RequestHead& head, std::string_view& body) {
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  body = text.substr(end + 4);
  std::string_view lines = text.substr(0, end + 2);
  const std::size_t first = lines.find("\r\n");
  const std::string_view requestLine = lines.substr(0, first);
  lines.remove_prefix(first + 2);
  const std::size_t a = requestLine.find(' '), b = requestLine.rfind(' ');
  if (a == std::string_view::npos || b == a) return false;
  head.method = std::string(requestLine.substr(0, a));
  head.target = std::string(requestLine.substr(a + 1, b - a - 1));
  head.version = requestLine.substr(b + 1) == "HTTP/1.0" ? 10 : 11;
  while (!lines.empty()) {
    const std::size_t eol = lines.find("\r\n");
    const std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    head.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sk::RequestHead head;
  std::string_view body;
  if (!splitRequest(text, head, body)) return 0;
  const auto measure = sk::measureHead(text.substr(0, text.size() - body.size()));
  if (!sk::headWithinLimits(measure)) return 0;

  sk::PolicyContext context;
  context.port = 8123;
  context.overlayKey = kKey;
  context.isSession = [](std::string_view s) { return s == kSession; };
  const sk::Decision d = sk::checkRequest(head, context);
  if (d.refused()) {
    if (d.status < 400 || d.status > 599 || d.reason.empty() || d.keepAlive) __builtin_trap();
    return 0;
  }
  const bool control = d.route == sk::Route::state || d.route == sk::Route::stream ||
                       d.route == sk::Route::viewer || d.route == sk::Route::signOut ||
                       d.route == sk::Route::change;
  if (control && !d.authenticated) __builtin_trap();
  if (d.route == sk::Route::overlayStream && !d.view) __builtin_trap();
  if (d.readBody && d.route == sk::Route::change && body.size() <= sk::kBodyLimit) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return 0;
    const auto parsed = sk::parseAction(d.target.path, json);
    if (parsed && !parsed->run && parsed->error.empty()) __builtin_trap();
  }
  return 0;
}
