#pragma once
// The giveaway: a raffle whose tickets are bought with points and which survives a restart as far
// as it was last saved (after each ticket and after a draw that has a winner).
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// start | cancel | draw | join.
void handleGiveaway(BotState& state, const ChatLine& line, Services& services);
// Buys one ticket.
void handleBuy(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
