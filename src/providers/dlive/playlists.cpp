#include "providers/dlive/playlists.h"

#include <exception>
#include <string_view>

#include "util/ascii.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr std::size_t kSegmentLine = 6;  // the first segment's file name in a media playlist

// An absolute http(s) address with a host; anything else cannot name the media playlist.
bool isAddress(std::string_view text) {
  std::string_view rest;
  if (startsWithIgnoringAsciiCase(text, "https://")) {
    rest = text.substr(8);
  } else if (startsWithIgnoringAsciiCase(text, "http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

std::string withoutSegmentSuffix(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = line.find(".ts", pos);
    out.append(line.substr(pos, found == std::string_view::npos ? found : found - pos));
    if (found == std::string_view::npos) break;
    pos = found + 3;
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> segmentFromPlaylists(HttpClient& http, const std::string& masterUrl) {
  try {
    // The status is not looked at: an offline stream shows only as a playlist that does not parse.
    const HttpResponse master = http.get(masterUrl);
    const auto masterLines = splitLines(master.body);
    if (masterLines.empty() || !isAddress(masterLines.back())) return std::nullopt;

    const HttpResponse media = http.get(std::string(masterLines.back()));
    const auto mediaLines = splitLines(media.body);
    if (mediaLines.size() <= kSegmentLine) return std::nullopt;
    return parseWholeNumber(withoutSegmentSuffix(mediaLines[kSegmentLine]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string masterPlaylistUrl(const Settings& settings) {
  return settings.endpoints.livePlaylistBase + "/hls/live/" + settings.streamerBlockchainUsername +
         ".m3u8";
}

}  // namespace sk
