#include "timers/timed_message.h"

#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "config/settings.h"
#include "core/bot_state.h"
#include "core/sender.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kUsage = "!timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]";
constexpr std::int64_t kSecondsPerMinute = 60;
// The interval in seconds, and the worker's count one past it, must stay within 64 bits.
constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int64_t>::max() / kSecondsPerMinute;

void setTimedMessage(BotState& state, TimedMessage message) {
  {
    std::lock_guard lock(state.timers->lock);
    state.timers->timedMessage = std::move(message);
  }
  state.timers->changed.notify_all();
}

}  // namespace

TimedMessage parseTimedMessage(const std::string& text) {
  const auto pieces = splitPieces(text, 3);
  if (pieces.size() < 3) throw CommandFailure("!timedmsg needs an interval and a message");
  const auto minutes = parseWholeNumber(pieces[1]);
  if (!minutes) throw CommandFailure("!timedmsg interval is not a whole number of minutes");
  // Zero or fewer minutes would post on every tick and flood the chat.
  if (*minutes < 1) throw CommandFailure("!timedmsg interval must be at least 1 minute");
  if (*minutes > kMaxMinutes) throw CommandFailure("!timedmsg interval is too long");
  return TimedMessage{std::string(pieces[2]), *minutes};
}

void handleTimedMessage(BotState& state, const ChatLine& line, Services& services) {
  if (!line.holds("!timedmsg") && !line.holds("!timedmessage")) return;
  if (!isOperator(state.settings, line)) return;

  std::optional<TimedMessage> message;
  try {
    message = parseTimedMessage(line.text);
  } catch (const CommandFailure& failure) {
    services.console.failure(failure.what());
    // A failure of this reply is left to the event loop's outer level.
    services.chat.sendMessage(addressed(line, kUsage));
    return;
  }
  setTimedMessage(state, std::move(*message));
  try {
    services.chat.sendMessage(addressed(line, "Timed message set!"));
  } catch (const std::exception& failure) {
    services.console.failure(failure.what());
  }
}

bool timedMessageDue(const TimedMessage& message, std::int64_t ticks) {
  return ticks > message.minutes * kSecondsPerMinute;
}

}  // namespace sk
