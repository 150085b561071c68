#pragma once
// !uptime: how long the stream has been live, read from its live HLS playlists. The first media
// segment's number counts the stream's two-second segments since it began.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/seams.h"
#include "core/services.h"

namespace sk {

// "60.0 minutes" up to an hour, "1.1 hours" beyond, rounded to the nearest tenth.
std::string uptimeText(std::int64_t segment);

// Fetches the master playlist, then the media playlist its last line names, and reads the
// segment number from the media playlist's seventh line. nullopt when any of that fails.
std::optional<std::int64_t> segmentFromPlaylists(HttpClient& http, const std::string& masterUrl);

// The master playlist address of the configured stream.
std::string masterPlaylistUrl(const Settings& settings);

// Posts "Stream has been online for ..." or "Stream is offline!", unaddressed.
void getUptime(BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
