#pragma once
// Timers: named repeating messages kept in timers.txt that stay quiet in an empty chat. Each posts
// its texts in turn, once its interval has passed and enough viewer lines were seen since its
// last post. The !timer handler (a dispatch row), the loop's count of viewer lines, and the
// worker thread that counts one-second ticks and posts them and the timed message.
#include <cstdint>
#include <stop_token>
#include <string>

#include "config/settings.h"
#include "core/chat_line.h"
#include "core/seams.h"
#include "core/services.h"
#include "core/state_files.h"
#include "timers/timers_state.h"

namespace sk {

struct BotState;

// "!timer add NAME MINUTES LINES TEXT", "!timer del NAME", "!timer list", "!timer on NAME",
// "!timer off NAME" from an operator: every change saves timers.txt. Bad input is answered with
// what was wrong and changes nothing. A failed answer propagates.
void handleTimerCommand(BotState& state, const ChatLine& line, Services& services);

// Called once for each viewer chat line (never the bot's own posts): each timer that is on counts
// it, and one waiting only for chat wakes the worker.
void countViewerLine(BotState& state);

// The text a timer posts, its placeholders filled: $(pointsname), $(streamer). Others stay as
// written.
std::string timerText(const Settings& settings, const std::string& text);

// The one worker of the timers and the timed message (their one reserved timer, never saved or
// listed): one thread, one lock (TimersState::lock), one condition variable (changed).
class TimersWorker {
 public:
  TimersWorker(BotState& state, ChatSink& chat, StateFiles& files, Ticker& ticker);

  // One turn: posts the timed message if it is due (its count of ticks greater than its
  // interval), then each timer that is due (its interval passed, its lines seen), saving the
  // timers' rotation; then, while some timer that is on still counts its interval or the timed
  // message is set and did not just post, one tick (sleep, then count it).
  void step();
  // Steps until stopped; while no timed message is set and no timer that is on has anything to
  // count or post, it waits on changed instead of ticking.
  void run(std::stop_token stop);

  // The timed message's count of ticks since its last post.
  std::int64_t timedCount() const { return timedCount_; }

 private:
  BotState& state_;
  ChatSink& chat_;
  StateFiles& files_;
  Ticker& ticker_;
  std::int64_t timedCount_ = 0;  // only this worker's thread touches it
};

}  // namespace sk
