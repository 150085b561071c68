#pragma once
// BASED rewards for gifts sent in the chat.
#include "core/seams.h"
#include "core/services.h"

namespace sk {

struct BotState;

// Pays the gift's BASED reward to the sender's linked account and reports it on the console.
// Nothing reaches the chat, and no failure leaves this function.
void giftTokenReward(BotState& state, const ChatEvent& event, Services& services) noexcept;

}  // namespace sk
