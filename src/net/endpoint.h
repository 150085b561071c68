#pragma once
// Service addresses: parsing, and the rule that plain (unencrypted) traffic only ever goes to this
// computer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk {

struct Url {
  std::string scheme;  // lower case: "https", "http", "wss" or "ws"
  std::string host;    // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"

  bool isTls() const { return scheme == "https" || scheme == "wss"; }
  bool usesDefaultPort() const { return port == (isTls() ? 443 : 80); }
  // host[:port] as written in a Host header: brackets around IPv6, port only when not default.
  std::string authority() const;
};

// Parses scheme://host[:port][/path][?query]. Only the four schemes above are accepted; user
// information, fragments, white space and control characters are refused, so that every layer
// reads the same host. nullopt when the text is not such an address.
std::optional<Url> parseUrl(std::string_view text);

// True for localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);

// Throws ConfigError naming the setting unless the address is https:// or wss://, or http:// or
// ws:// to a loopback host.
void requireSafeEndpoint(const std::string& name, const std::string& url);

}  // namespace sk
