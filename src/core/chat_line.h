#pragma once
// The current line offered to the command handlers, with the derived forms they test on.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct ChatLine {
  std::string text;       // as typed
  std::string sender;     // display name as received
  std::string lower;      // lower-cased text (command tests, word arguments)
  std::string senderKey;  // userKey(sender)
  // The sender's standing in the channel as the feed tells it ("Owner", "Moderator", "Member";
  // empty when it does not say), and whether they subscribe.
  std::string roomRole;
  bool subscribing = false;

  bool empty() const { return text.empty() && sender.empty(); }
  bool holds(std::string_view word) const {
    if (!word.empty() && !hasByte(word.front())) return false;
    return lower.find(word) != std::string::npos;
  }
  // Whether the lower-cased line holds this byte anywhere: every line is tested against a few
  // dozen command names, and most of them cannot match because their first byte is absent.
  bool hasByte(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return (bytes_[b >> 6] >> (b & 63)) & 1u;
  }
  // Word arguments of the lower-cased line, split at runs of Unicode white space.
  const std::vector<std::string_view>& words() const;

  static ChatLine make(std::string text, std::string sender);

 private:
  // Set by make() from `lower`; a line put together otherwise claims every byte, so holds() falls
  // back to searching.
  std::array<std::uint64_t, 4> bytes_{~0ull, ~0ull, ~0ull, ~0ull};
  // The words point into `lower`, so a copied or moved line starts with an empty cache instead of
  // views into the original's text.
  struct WordCache {
    std::vector<std::string_view> words;
    bool ready = false;
    WordCache() = default;
    WordCache(const WordCache&) {}
    WordCache& operator=(const WordCache&) {
      words.clear();
      ready = false;
      return *this;
    }
  };
  mutable WordCache cache_;
};

// "@" + sender + " " + answer.
std::string addressed(const ChatLine& line, std::string_view answer);

}  // namespace sk
