/*
 * Builds a chat line with its derived forms, splits its words on first use and addresses answers
 * to its sender.
 */
#include "core/chat_line.h"

#include "util/text.h"

namespace sk {

ChatLine ChatLine::make(std::string text, std::string sender) {
  ChatLine line;
  line.lower = lowerCase(text);
  line.bytes_ = {};
  // One bit for each byte value: 'a' (97) sets bit 33 of bytes_[1].
  for (unsigned char c : line.lower) line.bytes_[c >> 6] |= std::uint64_t{1} << (c & 63);
  line.senderKey = userKey(sender);
  line.text = std::move(text);
  line.sender = std::move(sender);
  return line;
}

const std::vector<std::string_view>& ChatLine::words() const {
  // Split once and kept, so `lower` must not change after the first call.
  if (!cache_.ready) {
    cache_.words = splitWords(lower);
    cache_.ready = true;
  }
  return cache_.words;
}

std::string addressed(const ChatLine& line, std::string_view answer) {
  std::string out;
  out.reserve(line.sender.size() + answer.size() + 2);
  out.push_back('@');
  out.append(line.sender);
  out.push_back(' ');
  out.append(answer);
  return out;
}

}  // namespace sk
