/*
 * Builds a row's test as a closure that owns its words, so it can outlive the caller's arguments.
 */
#include "loop/dispatch.h"

namespace sk {

LineTest holdsWord(std::string word, std::vector<std::string> unless) {
  return
      [word = std::move(word), unless = std::move(unless)](const BotState&, const ChatLine& line) {
        if (!line.holds(word)) return false;
        for (const auto& other : unless)
          if (line.holds(other)) return false;
        return true;
      };
}

}  // namespace sk
