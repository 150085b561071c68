/*
 * Splits a request target into its path and decoded query, and tests Host, Origin, Content-Type
 * and text for the caller. Nothing is kept between calls, and a mismatch is only a false, so
 * refusing is left to the caller.
 */
#include "control/server/request_rules.h"

#include "util/ascii.h"
#include "util/percent_encoding.h"

namespace sk {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

Target parseTarget(std::string_view target) {
  Target out;
  const std::size_t mark = target.find('?');
  out.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos)
    query = query.substr(0, hash);
  // "a=1&&b" gives a as "1", skips the empty piece, and gives b an empty value.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Decoded only after the split, so an escaped "%26" or "%3D" stays inside its name or value.
    std::string name = formDecode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    out.query.emplace(std::move(name), std::move(value));
  }
  return out;
}

bool isOwnHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool isOwnOrigin(std::string_view origin, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool isJsonContentType(std::string_view contentType) {
  // Cutting "application/json ; charset=utf-8" at the semicolon leaves a trailing blank, hence the
  // trim.
  const std::string_view type = trim(contentType.substr(0, contentType.find(';')));
  return equalsIgnoringAsciiCase(type, "application/json");
}

bool hasControlCharacter(std::string_view text) {
  // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and
  // count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace sk
