#include "commands/uptime_command.h"

#include <charconv>
#include <cstdio>

#include "core/bot_state.h"
#include "providers/dlive/playlists.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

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
