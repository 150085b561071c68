#pragma once
// The one repeating timed message: the !timedmsg handler (the event loop's timed-message stage)
// and the worker thread that counts one-second ticks and posts it.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/chat_line.h"
#include "core/seams.h"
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

class TimedMessageWorker {
 public:
  TimedMessageWorker(BotState& state, ChatSink& chat, Ticker& ticker);

  // One turn of the loop: with a message set, either one tick (count and sleep) or, once the
  // count has passed the interval, one post and the count back to 0. Does nothing while unset.
  void step();
  // Steps until stopped; while no message is set it waits on timedChanged instead of ticking.
  void run(std::stop_token stop);

  std::int64_t count() const { return timedTimer_; }

 private:
  BotState& state_;
  ChatSink& chat_;
  Ticker& ticker_;
  std::int64_t timedTimer_ = 0;  // only this worker's thread touches it
};

}  // namespace sk
