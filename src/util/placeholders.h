#pragma once
// The $(name) placeholders of the texts a streamer writes for the bot to post: "Thanks for the
// follow, $(user)!". A name is one or more ASCII letters, digits or underscores between "$(" and
// ")", optionally followed by one blank and an argument that holds no parenthesis
// ("$(random 1-6)"). A placeholder whose name is not given, and every other "$", is posted as
// written.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct Placeholder {
  std::string_view name;  // without "$(" and ")"
  std::string_view value;
};

// The text with each known placeholder replaced by its value, in one pass: a value that itself
// holds "$(...)" is never expanded again, and its control characters and line breaks become
// blanks (blankControls), so a name or a viewer's words never start a line of the post.
std::string fillPlaceholders(std::string_view text, std::span<const Placeholder> values);

// The same with values found as they are met: `resolve` gets the name and the argument (empty
// when none) and answers the value, or nullopt to leave the placeholder as written.
using PlaceholderResolver =
    std::function<std::optional<std::string>(std::string_view name, std::string_view argument)>;
std::string fillPlaceholders(std::string_view text, const PlaceholderResolver& resolve);

// The placeholders of the text, as written ("$(montsh)"), whose names are not among `known`: each
// once, in the order they first appear. A placeholder with an argument counts by its name.
std::vector<std::string> unknownPlaceholders(std::string_view text,
                                             std::span<const std::string_view> known);

}  // namespace sk
