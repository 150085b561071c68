#include "util/fit_words.h"

#include "util/grapheme_breaks.h"
#include "util/text.h"
#include "util/utf8.h"

namespace sk {

namespace {

// Where the first piece of `rest` (which starts with no space) ends: before the last space among
// its first maxChars + 1 characters, else at the last grapheme cluster boundary that keeps
// maxChars characters or fewer (a flag or an emoji sequence stays whole), else after maxChars
// characters (one cluster longer than the limit); npos when all of it fits. Reads at most
// maxChars + 1 characters, so cutting a long text stays linear.
std::size_t firstCut(std::string_view rest, std::size_t maxChars) {
  std::size_t lastSpace = std::string_view::npos, lastBoundary = std::string_view::npos;
  std::size_t limitEnd = 0, i = 0, chars = 0;
  GraphemeBreaks breaks;
  for (; chars <= maxChars && i < rest.size(); ++chars) {
    if (chars == maxChars) limitEnd = i;
    std::size_t next = i;
    const std::int32_t cp = utf8::next(rest, next);
    if (breaks.breaksBefore(cp) && chars > 0) lastBoundary = i;
    if (cp >= 0 && isWordSpace(static_cast<char32_t>(cp)) && chars > 0) lastSpace = i;
    i = next;
  }
  if (chars <= maxChars) return std::string_view::npos;
  if (lastSpace != std::string_view::npos) return lastSpace;
  return lastBoundary != std::string_view::npos ? lastBoundary : limitEnd;
}

// The text after its leading word space. Only the start is looked at: trimming the whole rest
// after every cut would read a long text once per piece.
std::string_view skipSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const std::int32_t cp = utf8::next(text, next);
    if (cp < 0 || !isWordSpace(static_cast<char32_t>(cp))) break;
    i = next;
  }
  return text.substr(i);
}

}  // namespace

std::vector<std::string_view> splitToFit(std::string_view text, std::size_t maxChars) {
  if (maxChars == 0) maxChars = 1;
  std::size_t cut = firstCut(text, maxChars);
  if (cut == std::string_view::npos) return {text};
  std::vector<std::string_view> pieces;
  std::string_view rest = trimSpace(text);
  while (!rest.empty()) {
    cut = firstCut(rest, maxChars);
    if (cut == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(trimSpace(rest.substr(0, cut)));
    rest = skipSpace(rest.substr(cut));  // its end has no space: trimmed before the loop
  }
  return pieces;
}

}  // namespace sk
