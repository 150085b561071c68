#pragma once
// Moving and looking at points: !give, !gift, the balance command and !top.
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// A viewer passes points to another. Every failure, a failed post included, is silent.
void handleGive(BotState& state, const ChatLine& line, Services& services);
// An operator creates (or, with a negative amount, removes) points.
void handleGift(BotState& state, const ChatLine& line, Services& services);
// Whether the line holds "!" followed by the lower-cased points name.
bool holdsBalanceCommand(const BotState& state, const ChatLine& line);
void handleBalance(BotState& state, const ChatLine& line, Services& services);
// Names the first entry, in ledger order, with the largest balance.
void handleTop(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
