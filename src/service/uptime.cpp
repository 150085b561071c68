#include "service/uptime.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"

namespace sk {
namespace {

constexpr std::size_t kSegmentLine = 6;  // the first segment's file name in a media playlist

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// An absolute http(s) address with a host; anything else cannot name the media playlist.
bool isAddress(std::string_view text) {
  std::string_view rest;
  if (startsWithNoCase(text, "https://")) {
    rest = text.substr(8);
  } else if (startsWithNoCase(text, "http://")) {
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

// The value rounded to the nearest tenth of its exact binary value (an exact half goes to the
// even tenth), as a double, so that fractionText writes it with its one decimal.
double roundedToTenth(double value) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.1f", value);
  double rounded = value;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    std::from_chars(buffer, buffer + length, rounded);
  }
  return rounded;
}

}  // namespace

std::string uptimeText(std::int64_t segment) {
  // In double from the start: twice a 64-bit segment number need not fit 64 bits.
  const double minutes = static_cast<double>(segment) * 2.0 / 60.0;
  if (minutes > 60.0) return fractionText(roundedToTenth(minutes / 60.0)) + " hours";
  return fractionText(roundedToTenth(minutes)) + " minutes";
}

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

void getUptime(BotState& state, const ChatLine&, Services& services) {
  if (!services.http) throw CommandFailure("!uptime has no HTTP client");
  const auto segment = segmentFromPlaylists(*services.http, masterPlaylistUrl(state.settings));
  if (!segment) {
    services.chat.sendMessage("Stream is offline!");
    return;
  }
  services.chat.sendMessage("Stream has been online for " + uptimeText(*segment));
}

}  // namespace sk
