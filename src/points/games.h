#pragma once
// Games of chance: !gamble, !allin and the points lottery.
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// Stakes word 2 on a coin flip. Answers nothing while gambling is off.
void handleGamble(BotState& state, const ChatLine& line, Services& services);
// Stakes the whole balance on a coin flip. Answers nothing while gambling is off.
void handleAllIn(BotState& state, const ChatLine& line, Services& services);
// start | cancel | draw | join. The draw answers nothing while the points economy is off.
void handleLottery(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
