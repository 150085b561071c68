/*
 * Answers playlist requests from the request path and the current uptime settings, without keeping
 * any state. A master playlist points to the media playlist, whose sequence number carries the
 * configured segment. Settings can take the stream offline, redirect the master or garble the
 * content.
 */
#include "playlists.h"

#include <vector>

namespace sim {

namespace {

// The break goes between lines, and after the last one only when trailingBreak is set: a and b
// give "a\nb" without it.
std::string joinLines(const std::vector<std::string>& lines, bool crlf, bool trailingBreak) {
  const char* br = crlf ? "\r\n" : "\n";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || trailingBreak) out += br;
  }
  return out;
}

PlaylistReply notFound() {
  return {404, "text/html",
          "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
          "<p>The stream is not live.</p></body></html>\n",
          ""};
}

PlaylistReply master(const std::string& streamer, const std::string& origin,
                     const UptimeSettings& s) {
  if (s.garbled)
    return {200, "application/vnd.apple.mpegurl",
            joinLines({"#EXTM3U", "%%% garbled playlist %%%", "zxqv wibble 42 ::: not an address"},
                      s.crlf, s.trailingBreak),
            ""};
  std::vector<std::string> lines{
      "#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-INDEPENDENT-SEGMENTS",
      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\"",
      origin + "/hls/media/" + streamer + ".m3u8"};
  return {200, "application/vnd.apple.mpegurl", joinLines(lines, s.crlf, s.trailingBreak), ""};
}

// Lists three segments from the configured one on: 900 gives sequence 900 with 900.ts, 901.ts and
// 902.ts. The final line break is always written here, whatever s.trailingBreak says.
PlaylistReply media(const UptimeSettings& s) {
  const long long n = s.segment;
  std::vector<std::string> lines{"#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:2",
                                 "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(n),
                                 "#EXT-X-DISCONTINUITY-SEQUENCE:0"};
  if (s.garbledMedia) lines.push_back("#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00.000Z");
  for (long long k = 0; k < 3; ++k) {
    lines.push_back("#EXTINF:2.000,");
    lines.push_back(std::to_string(n + k) + ".ts");
  }
  return {200, "application/vnd.apple.mpegurl", joinLines(lines, s.crlf, true), ""};
}

}  // namespace

std::optional<PlaylistReply> playlistFor(const std::string& path, const std::string& streamer,
                                         const std::string& origin, const UptimeSettings& s) {
  const std::string file = "/" + streamer + ".m3u8";
  const std::string masterPath = "/hls/live" + file;
  const std::string redirectedPath = "/hls/redirected/live" + file;
  const std::string mediaPath = "/hls/media" + file;
  if (path != masterPath && path != redirectedPath && path != mediaPath) {
    // Other paths under /hls/ get a 404, while nullopt tells the caller that the path is not a
    // playlist matter at all.
    if (path.rfind("/hls/", 0) == 0) return notFound();
    return std::nullopt;
  }
  if (!s.online) return notFound();
  // Only the first master path redirects. The redirected path falls through to master below, so a
  // client following the redirect does not loop.
  if (path == masterPath && s.redirect)
    return PlaylistReply{302, "text/html", "<html><body>Found</body></html>\n",
                         origin + redirectedPath};
  if (path == mediaPath) return media(s);
  return master(streamer, origin, s);
}

}  // namespace sim
