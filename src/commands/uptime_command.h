#pragma once
// !uptime: how long the stream has been live, from the segment number its playlists show.
#include <cstdint>
#include <string>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// "60.0 minutes" up to an hour, "1.1 hours" beyond, rounded to the nearest tenth.
std::string uptimeText(std::int64_t segment);

// Posts "Stream has been online for ..." or "Stream is offline!", unaddressed.
void getUptime(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
