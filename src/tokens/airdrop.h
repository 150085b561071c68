#pragma once
// !airdrop: an operator shares a BASED total equally among the linked viewers who join.
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

void handleAirdrop(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
