#pragma once
// The current line offered to the command handlers, with the derived forms they test on.
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct ChatLine {
  std::string text;       // as typed
  std::string sender;     // display name as received
  std::string lower;      // lower-cased text (command tests, word arguments)
  std::string senderKey;  // userKey(sender)

  bool empty() const { return text.empty() && sender.empty(); }
  bool holds(std::string_view word) const { return lower.find(word) != std::string::npos; }
  // Word arguments of the lower-cased line, split at runs of Unicode white space.
  const std::vector<std::string_view>& words() const;

  static ChatLine make(std::string text, std::string sender);

 private:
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
