#pragma once
// Who a chat line's sender is to the bot.
#include <string>

#include "config/settings.h"

namespace sk {

// The sender key of actions from the control room's authenticated page. Keys made from display
// names are lower-cased, so no viewer can ever have this one (its capitals cannot survive).
inline constexpr const char* kControlRoomKey = "Control Room";

struct ChatLine;

// Whether the line's sender is an operator: its key is the control room's, or its key is on the
// operator list and the display name is not a look-alike. Keys are lower-cased with full Unicode
// rules, under which some non-ASCII letters become ASCII ones (U+212A KELVIN SIGN becomes "k",
// U+0130 becomes "i" and a combining dot); a display name for which that happens never passes,
// so no one can take an operator's name by writing it with such letters. Every operator check
// goes through here.
bool isOperator(const Settings& settings, const ChatLine& line);
// A key alone cannot tell a look-alike from the operator: the line's display name is needed.
bool isOperator(const Settings& settings, const std::string& senderKey) = delete;

}  // namespace sk
