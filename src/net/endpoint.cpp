/*
 * Splits an address text into scheme, host, port and target, and decides whether unencrypted
 * traffic to it is allowed. parseUrl lower-cases scheme and host while splitting, so the
 * comparisons after it need no case handling. requireSafeEndpoint runs it on a configured setting
 * and then lets a plain scheme pass only if isLoopbackHost accepts the host. Nothing here looks up
 * names or keeps state: the verdict rests on the text alone.
 */
#include "net/endpoint.h"

#include <algorithm>
#include <charconv>

#include "util/ascii.h"
#include "util/errors.h"

namespace sk {
namespace {

bool isHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
}

// Characters allowed in a path and query: printable ASCII except the fragment mark and the
// backslash, which some parsers read as a path separator.
bool isTargetChar(char c) {
  // Bytes from 0x80 up fail on either kind of char: where it is signed they are negative and fail
  // the first test, where it is unsigned they fail the second.
  return c > ' ' && c < 0x7f && c != '#' && c != '\\';
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

// Dotted quad with four decimal parts of at most three digits, each 0..255.
std::optional<std::uint8_t> ipv4FirstOctet(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t pos = 0;
  // The bound includes host.size() so that a trailing dot yields one more, empty part and is
  // refused. Without one, pos ends at size + 1 and the loop stops.
  while (pos <= host.size()) {
    std::size_t end = host.find('.', pos);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(pos, end - pos);
    if (part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The pointer must have reached the end of the part, or "12a" would pass as 12.
    if (ec != std::errc() || ptr != part.data() + part.size() || value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    pos = end + 1;
  }
  if (parts != 4) return std::nullopt;
  return static_cast<std::uint8_t>(first);
}

}  // namespace

std::string Url::authority() const {
  // Appended piece by piece: GCC 12's -Wrestrict misreads `":" + std::to_string(port)` at -O3.
  std::string out;
  // A colon in host can only mean IPv6, since parseUrl refuses it in a name. For http, host ::1
  // with port 8080 gives [::1]:8080, and with port 80 just [::1].
  const bool literal = host.find(':') != std::string::npos;  // an IPv6 address
  if (literal) out.push_back('[');
  out.append(host);
  if (literal) out.push_back(']');
  if (!usesDefaultPort()) {
    out.push_back(':');
    out.append(std::to_string(port));
  }
  return out;
}

std::optional<Url> parseUrl(std::string_view text) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  Url url;
  url.scheme = asciiLower(text.substr(0, schemeEnd));
  const auto port = defaultPort(url.scheme);
  if (!port) return std::nullopt;
  url.port = *port;

  std::string_view rest = text.substr(schemeEnd + 3);
  // npos is the largest value, so min picks whichever mark comes first and stays npos when there
  // is neither.
  const std::size_t authorityEnd = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, std::min(authorityEnd, rest.size()));
  std::string_view target =
      authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8080" close is 4, so three characters from index 1 give ::1, and ":8080" remains
    // for the port.
    url.host = asciiLower(authority.substr(1, close - 1));
    if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), isIpv6Char) ||
        url.host.find(':') == std::string::npos)
      return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = asciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      // A colon with nothing after it must fail here, because an empty portText further down means
      // that no port was given.
      if (portText.empty()) return std::nullopt;
    }
    // The at sign is not a host character, so user information is refused here, or as a bad port
    // when it holds a colon.
    if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), isHostNameChar) ||
        url.host.front() == '.' || url.host.front() == '-')
      return std::nullopt;
  }
  if (!portText.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The length test also refuses zero-padded ports such as 000443, whose value alone would pass.
    if (ec != std::errc() || ptr != portText.data() + portText.size() || value == 0 ||
        value > 65535 || portText.size() > 5)
      return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }

  if (!std::all_of(target.begin(), target.end(), isTargetChar)) return std::nullopt;
  // A target that starts with the question mark gets its slash here: "?x=1" becomes "/?x=1".
  url.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return url;
}

bool isLoopbackHost(std::string_view host) {
  const std::string lower = asciiLower(host);
  // Only these spellings of the IPv6 loopback count; any other form is treated as a remote host.
  if (lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  const auto first = ipv4FirstOctet(lower);
  return first && *first == 127;
}

void requireSafeEndpoint(const std::string& name, const std::string& url) {
  const auto parsed = parseUrl(url);
  if (!parsed) {
    // The address itself is not repeated: it might carry credentials in its user part.
    throw ConfigError(name +
                      ": not a usable address (expected https:// or wss://, or http:// or ws:// "
                      "to a loopback address, with no user name, password or fragment)");
  }
  if (!parsed->isTls() && !isLoopbackHost(parsed->host)) {
    throw ConfigError(name + ": plain " + parsed->scheme +
                      ":// is only allowed to a loopback address");
  }
}

}  // namespace sk
