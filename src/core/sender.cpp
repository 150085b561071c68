#include "core/sender.h"

#include <algorithm>
#include <string_view>

#include "core/chat_line.h"
#include "util/text.h"

namespace sk {

namespace {

std::size_t asciiCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
}

// Lower-casing maps each ASCII character to one ASCII character, so more ASCII in the key than in
// the name means some non-ASCII character of the name was lowered into ASCII.
bool lowersIntoAscii(std::string_view displayName) {
  if (asciiCount(displayName) == displayName.size()) return false;
  return asciiCount(userKey(displayName)) > asciiCount(displayName);
}

}  // namespace

bool isOperator(const Settings& settings, const ChatLine& line) {
  if (line.senderKey == kControlRoomKey) return true;
  const bool listed = std::find(settings.opList.begin(), settings.opList.end(), line.senderKey) !=
                      settings.opList.end();
  // Checked only for a listed key: most lines are not an operator's, and this lowers the name.
  return listed && !lowersIntoAscii(line.sender);
}

}  // namespace sk
