#pragma once
// Percent-encoding as OAuth signatures and browsers' query strings use it.
#include <string>
#include <string_view>

namespace sk {

// Every byte outside [A-Za-z0-9-._~] written as %XX with upper-case digits (RFC 3986).
std::string percentEncode(std::string_view text);

// Decoding of a query or form component: "+" is a blank and %XX a byte; a malformed escape is
// kept as written.
std::string formDecode(std::string_view text);

}  // namespace sk
