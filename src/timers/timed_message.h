#pragma once
// The one repeating timed message: the !timedmsg handler (the event loop's timed-message stage)
// and its due rule. It is posted by the timers' worker (timers.h), as their one reserved timer.
#include <cstdint>
#include <optional>
#include <string>

#include "core/chat_line.h"
#include "core/services.h"
#include "timers/timers_state.h"

namespace sk {

struct BotState;

// Sets the timed message when an operator's line holds "!timedmsg" or "!timedmessage". Answers
// its own failures on the console and in the chat; only a failed usage reply propagates.
void handleTimedMessage(BotState& state, const ChatLine& line, Services& services);

// Reads "<word 1> <minutes> <message...>" from the line as typed. Throws CommandFailure when the
// line is too short or the minutes are not a whole number from 1 up to the largest interval
// whose length in seconds fits 64 bits.
TimedMessage parseTimedMessage(const std::string& text);

// The timed message's own due rule: once `ticks` (counted since its last post) is greater than
// its interval in seconds, one tick past it. The timers' worker (timers.h) counts and posts it.
bool timedMessageDue(const TimedMessage& message, std::int64_t ticks);

}  // namespace sk
