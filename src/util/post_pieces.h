#pragma once
// The posts one text of the bot becomes on its way to the service: no control character (a line
// break in a viewer's name must not start a line of its own), and under maxPostLength the pieces
// of a longer text, none of which starts with words a viewer chose. A text addressed to a viewer
// ("@Name answer") carries its address on every piece, so the rest of a viewer's padded line
// cannot begin a piece of its own; any other text marks each later piece as a continuation.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// The smallest maxPostLength the configuration takes: room for an address and a word.
inline constexpr std::size_t kMinPostLength = 20;
// Starts each later piece of a cut text that is not addressed.
inline constexpr std::string_view kContinuedMark = "\xE2\x80\xA6 ";  // "… "

// The text as one post (controls blanked) when it has at most maxLength characters or there is no
// limit; otherwise its pieces, each at most maxLength characters (code points):
// - addressed: "@Name " and the next part of the answer, cut between words (splitToFit); an
//   address too long to leave kMinPostLength / 2 characters for the answer is shortened;
// - not addressed: the first piece as splitToFit cuts it, each later one kContinuedMark and the
//   next part.
// A text of only space over the limit gives no piece, as splitToFit.
std::vector<std::string> postPieces(std::string_view text, std::optional<std::size_t> maxLength);

}  // namespace sk
