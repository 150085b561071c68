#pragma once
// The pieces of a request the control room's checks look at: the target's path and query, and
// whether Host, Origin and Content-Type are this server's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/percent_encoding.h"

namespace sk {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;  // decoded; the first of a repeated name wins
};

// Splits "/path?a=1&b=%20" and decodes the query ('+' is a blank); a malformed escape is kept as
// written, so it never matches a secret.
Target parseTarget(std::string_view target);

// Host exactly "127.0.0.1:PORT" or "localhost:PORT" (DNS rebinding sends another name).
bool isOwnHost(std::string_view host, std::uint16_t port);
// Origin exactly "http://127.0.0.1:PORT" or "http://localhost:PORT".
bool isOwnOrigin(std::string_view origin, std::uint16_t port);
// application/json, with or without parameters.
bool isJsonContentType(std::string_view contentType);

// A byte below 0x20 or DEL: refused in every name and text a page sends (a NUL would reach a
// ledger key or a post).
bool hasControlCharacter(std::string_view text);

}  // namespace sk
