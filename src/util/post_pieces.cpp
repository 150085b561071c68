#include "util/post_pieces.h"

#include <algorithm>

#include "util/fit_words.h"
#include "util/text.h"
#include "util/utf8.h"

namespace sk {

namespace {

// Characters an answer keeps beside its address however long the name.
constexpr std::size_t kAnswerRoom = kMinPostLength / 2;

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) utf8::next(text, i);
  return n;
}

// "@Name" when the text starts with "@", a name and a word space; empty otherwise.
std::string_view addressOf(std::string_view text) {
  if (text.empty() || text.front() != '@') return {};
  for (std::size_t i = 1; i < text.size();) {
    const std::size_t at = i;
    const std::int32_t cp = utf8::next(text, i);
    if (cp >= 0 && isWordSpace(static_cast<char32_t>(cp))) return text.substr(0, at);
  }
  return {};
}

// The rest of `text` after `piece`, one of its pieces from splitToFit.
std::string_view after(std::string_view text, std::string_view piece) {
  const auto end = static_cast<std::size_t>(piece.data() + piece.size() - text.data());
  return trimSpace(text.substr(end));
}

void appendPieces(std::vector<std::string>& out, std::string_view prefix, std::string_view text,
                  std::size_t maxLength) {
  const std::size_t room = maxLength - characters(prefix);
  for (std::string_view piece : splitToFit(text, room)) out.push_back(std::string(prefix) += piece);
}

}  // namespace

std::vector<std::string> postPieces(std::string_view text, std::optional<std::size_t> maxLength) {
  const std::string post = blankControls(text);
  if (!maxLength) return {post};
  const std::size_t max = std::max<std::size_t>(*maxLength, 1);
  const std::vector<std::string_view> whole = splitToFit(post, max);
  if (whole.size() == 1 && whole.front().size() == post.size()) return {post};
  if (whole.empty()) return {};

  std::vector<std::string> pieces;
  const std::string_view address = addressOf(post);
  const std::string_view answer = trimSpace(std::string_view(post).substr(address.size()));
  if (!address.empty() && !answer.empty() && max > kAnswerRoom + 1) {
    // A name too long for the room is cut where splitToFit would cut it (never inside a letter).
    const std::string_view name = splitToFit(address, max - kAnswerRoom - 1).front();
    appendPieces(pieces, std::string(name) + ' ', answer, max);
    return pieces;
  }
  pieces.emplace_back(whole.front());
  const std::string_view rest = after(post, whole.front());
  if (!rest.empty() && max > characters(kContinuedMark))
    appendPieces(pieces, kContinuedMark, rest, max);
  else
    for (std::size_t i = 1; i < whole.size(); ++i) pieces.emplace_back(whole[i]);
  return pieces;
}

}  // namespace sk
