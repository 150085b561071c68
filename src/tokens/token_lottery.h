#pragma once
// !basedlottery: an operator's lottery whose prize, paid in BASED, goes to one drawn entrant.
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

void handleBasedLottery(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
