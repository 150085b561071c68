// The live HLS playlists from which the bot reads how long the stream has run.
#pragma once

#include <optional>
#include <string>

namespace sim {

struct UptimeSettings {
  long long segment = 0;      // number of the first segment in the media playlist
  bool online = true;         // offline: 404 with an HTML page
  bool crlf = false;          // CR LF line ends instead of LF
  bool garbled = false;       // the master playlist is nonsense with no address in it
  bool garbledMedia = false;  // the media playlist's seventh line is a tag line
  bool redirect = false;      // the master answers 302 to another path that serves it
  bool trailingBreak = true;  // the master ends in a line break
};

struct PlaylistReply {
  int status = 200;
  std::string contentType = "application/vnd.apple.mpegurl";
  std::string body;
  std::string location;  // for a redirect
};

// nullopt when the path is not a playlist path of this simulator.
std::optional<PlaylistReply> playlistFor(const std::string& path, const std::string& streamer,
                                         const std::string& origin, const UptimeSettings& s);

}  // namespace sim
