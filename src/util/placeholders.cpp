/*
 * Finds placeholders in a text and either replaces them or lists the unfamiliar ones. One parser,
 * placeholderAt, decides what counts as a placeholder for both jobs, so they agree on the syntax.
 * Filling copies the text between matches and asks a resolver callback for each value; the
 * overload that takes a list wraps it in such a callback.
 */
#include "util/placeholders.h"

#include <algorithm>

#include "util/text.h"

namespace sk {
namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A placeholder as it stands in a text.
struct Found {
  std::string_view name;
  std::string_view argument;
  std::size_t length = 0;  // from "$(" to ")" inclusive; 0 when none starts here
};

// Name and argument are views into text. For "$(random 1-6)" at 0, end stops at 8, close is 12,
// the argument is "1-6" and length is 13.
Found placeholderAt(std::string_view text, std::size_t at) {
  if (text.compare(at, 2, "$(") != 0) return {};
  std::size_t end = at + 2;
  while (end < text.size() && isNameChar(text[end])) ++end;
  if (end == at + 2 || end >= text.size()) return {};
  Found found;
  found.name = text.substr(at + 2, end - at - 2);
  if (text[end] == ' ') {
    const std::size_t close = text.find_first_of("()", end + 1);
    // An opening parenthesis met first, a missing close or an empty argument makes this no
    // placeholder.
    if (close == std::string_view::npos || text[close] != ')' || close == end + 1) return {};
    found.argument = text.substr(end + 1, close - end - 1);
    end = close;
  }
  if (text[end] != ')') return {};
  found.length = end + 1 - at;
  return found;
}

}  // namespace

std::string fillPlaceholders(std::string_view text, const PlaceholderResolver& resolve) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t dollar = text.find("$(", at);
    if (dollar == std::string_view::npos) break;
    out.append(text, at, dollar - at);
    const Found found = placeholderAt(text, dollar);
    std::optional<std::string> value;
    if (found.length > 0) value = resolve(found.name, found.argument);
    if (!value) {
      // Only the "$" is passed over, so in "$($(user))" the inner placeholder is still found and
      // filled.
      out += '$';
      at = dollar + 1;
      continue;
    }
    // A value is a viewer's name or words as often as not: it must not break the post's line.
    out += blankControls(*value);
    at = dollar + found.length;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string fillPlaceholders(std::string_view text, std::span<const Placeholder> values) {
  return fillPlaceholders(
      text, [&](std::string_view name, std::string_view argument) -> std::optional<std::string> {
        // A listed value takes no argument: "$(user x)" stays as written even when user is listed.
        if (!argument.empty()) return std::nullopt;
        for (const Placeholder& p : values)
          if (p.name == name) return std::string(p.value);
        return std::nullopt;
      });
}

std::vector<std::string> unknownPlaceholders(std::string_view text,
                                             std::span<const std::string_view> known) {
  std::vector<std::string> unknown;
  for (std::size_t at = text.find("$("); at != std::string_view::npos;
       at = text.find("$(", at + 1)) {
    const Found found = placeholderAt(text, at);
    if (found.length == 0 || std::find(known.begin(), known.end(), found.name) != known.end())
      continue;
    // Duplicates are judged by the whole written form, so one unknown name with two different
    // arguments gives two entries.
    std::string written(text.substr(at, found.length));
    if (std::find(unknown.begin(), unknown.end(), written) == unknown.end())
      unknown.push_back(std::move(written));
  }
  return unknown;
}

}  // namespace sk
