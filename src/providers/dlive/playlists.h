#pragma once
// How long the stream has been live, read from its live HLS playlists. The first media segment's
// number counts the stream's two-second segments since it began.
#include <cstdint>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/seams.h"

namespace sk {

// Fetches the master playlist, then the media playlist its last line names, and reads the
// segment number from the media playlist's seventh line. nullopt when any of that fails.
std::optional<std::int64_t> segmentFromPlaylists(HttpClient& http, const std::string& masterUrl);

// The master playlist address of the configured stream.
std::string masterPlaylistUrl(const Settings& settings);

}  // namespace sk
