#pragma once
// The current line offered to the command handlers, with the derived forms they test on.
#include <string>
#include <string_view>
#include <vector>

namespace sk {

struct ChatLine {
  std::string text;    // as typed
  std::string sender;  // display name as received
  std::string lower;   // lower-cased text (command tests, word arguments)
  std::string senderKey;  // userKey(sender)

  bool empty() const { return text.empty() && sender.empty(); }
  bool holds(std::string_view word) const { return lower.find(word) != std::string::npos; }
  // Word arguments of the lower-cased line, split at runs of Unicode white space.
  const std::vector<std::string_view>& words() const;

  static ChatLine make(std::string text, std::string sender);

 private:
  mutable std::vector<std::string_view> words_;
  mutable bool wordsReady_ = false;
};

// "@" + sender + " " + answer.
std::string addressed(const ChatLine& line, std::string_view answer);

}  // namespace sk
