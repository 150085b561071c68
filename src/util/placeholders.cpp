#include "util/placeholders.h"

#include <algorithm>

namespace sk {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name of the placeholder starting at `at` ("$(" there), or empty when none starts there.
std::string_view nameAt(std::string_view text, std::size_t at) {
  if (text.compare(at, 2, "$(") != 0) return {};
  std::size_t end = at + 2;
  while (end < text.size() && isNameChar(text[end])) ++end;
  if (end == at + 2 || end >= text.size() || text[end] != ')') return {};
  return text.substr(at + 2, end - at - 2);
}

}  // namespace

std::string fillPlaceholders(std::string_view text, std::span<const Placeholder> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t dollar = text.find("$(", at);
    if (dollar == std::string_view::npos) break;
    out.append(text, at, dollar - at);
    const std::string_view name = nameAt(text, dollar);
    const auto known = std::find_if(values.begin(), values.end(),
                                    [&](const Placeholder& p) { return p.name == name; });
    if (name.empty() || known == values.end()) {
      out += '$';
      at = dollar + 1;
      continue;
    }
    out.append(known->value);
    at = dollar + name.size() + 3;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::vector<std::string> unknownPlaceholders(std::string_view text,
                                             std::span<const std::string_view> known) {
  std::vector<std::string> unknown;
  for (std::size_t at = text.find("$("); at != std::string_view::npos;
       at = text.find("$(", at + 1)) {
    const std::string_view name = nameAt(text, at);
    if (name.empty() || std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string written = "$(" + std::string(name) + ")";
    if (std::find(unknown.begin(), unknown.end(), written) == unknown.end())
      unknown.push_back(std::move(written));
  }
  return unknown;
}

}  // namespace sk
