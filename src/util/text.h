#pragma once
// Text helpers shared by every feature: lower-casing for keys, word arguments, whole numbers,
// fraction text and lines. All text is UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Full Unicode lower-casing (ICU root locale, full mappings, final sigma). ASCII takes a fast path.
// Invalid UTF-8 sequences are kept byte for byte.
std::string userKey(std::string_view displayName);
// Same mapping; named for use on whole chat lines.
inline std::string lowerCase(std::string_view text) {
  return userKey(text);
}

// True for the code points that separate words: Unicode White_Space plus U+001C..U+001F.
bool isWordSpace(char32_t c);

// The text without the word space at its start and end.
std::string_view trimSpace(std::string_view text);

// Split at runs of word space; no empty words.
std::vector<std::string_view> splitWords(std::string_view text);

// Split at runs of word space into at most maxPieces pieces: leading space is skipped, the last
// piece is the rest of the text after the space that precedes it, unchanged (inner and trailing
// space kept). Fewer pieces when the text has fewer words.
std::vector<std::string_view> splitPieces(std::string_view text, std::size_t maxPieces);

// Whole number: optional white space, optional sign, ASCII digits, optional white space, within
// the 64-bit signed range. Anything else is nullopt.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);
std::string wholeNumberText(std::int64_t value);

// Overflow-checked arithmetic: nullopt when the result leaves the 64-bit range.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b);

// Shortest round-trip decimal; ".0" kept for whole values; exponent form below 1e-4 and from 1e16
// up ("1e-05", "1e+16", "1.5e+20").
std::string fractionText(double value);

// Lines of a text: LF, CR and CRLF each end a line; a break at the very end starts no empty line.
std::vector<std::string_view> splitLines(std::string_view text);

// Viewer text made safe for a terminal: C0 controls except tab, DEL, C1 controls, the bidi
// controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and invalid UTF-8 are shown
// in a visible escaped form, so chat cannot move the cursor, fake a line or turn the text after it
// around.
std::string consoleSafe(std::string_view text);

// The text with each control character (C0 with tab and line breaks, DEL, C1) and each line or
// paragraph separator (U+2028, U+2029) replaced by a blank, everything else kept byte for byte:
// a viewer's name or words put into a post must keep it one line.
std::string blankControls(std::string_view text);

// True when the text is valid UTF-8.
bool isValidUtf8(std::string_view text);

// At most maxBytes of the text, never cutting a UTF-8 sequence in two: for bounding text that
// comes from outside before it is shown.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace sk
