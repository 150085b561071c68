#pragma once
// !link: ties a viewer's chat name to a Steem account that receives their BASED.
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

void handleLink(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
