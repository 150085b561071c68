#pragma once
// Cutting a text into pieces of at most a given number of characters (Unicode code points), at the
// space between words where one is within reach: for a service that cuts longer texts short.
#include <cstddef>
#include <string_view>
#include <vector>

namespace sk {

// The text itself when it has at most maxChars characters (even if empty). Otherwise its pieces in
// order, each at most maxChars characters, none empty: each piece ends at the last word space
// (isWordSpace) that keeps it within the limit, and the space around a cut is left out; a word
// longer than the limit is cut at its last grapheme cluster boundary within the limit
// (GraphemeBreaks: never inside a flag, an emoji sequence or a letter with its marks), and only a
// single cluster longer than the limit after maxChars characters (a byte that is not well-formed
// UTF-8 counts as a character of its own). maxChars 0 is taken as 1.
std::vector<std::string_view> splitToFit(std::string_view text, std::size_t maxChars);

}  // namespace sk
