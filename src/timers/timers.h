#pragma once
// Timers: named repeating messages kept in timers.txt that stay quiet in an empty chat. Each posts
// its texts in turn, once its interval has passed and enough viewer lines were seen since its
// last post. The !timer handler (a dispatch row), the loop's count of viewer lines, and the
// worker thread that counts one-second ticks and posts.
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

class TimersWorker {
 public:
  TimersWorker(BotState& state, ChatSink& chat, StateFiles& files, Ticker& ticker);

  // One turn: posts each timer that is due (its interval passed, its lines seen), saving the
  // rotation; then, while some timer that is on still counts its interval, one tick (sleep, then
  // count it).
  void step();
  // Steps until stopped; while no timer that is on has anything to count or post, it waits on
  // timersChanged instead of ticking.
  void run(std::stop_token stop);

 private:
  void postDueTimers();

  BotState& state_;
  ChatSink& chat_;
  StateFiles& files_;
  Ticker& ticker_;
};

}  // namespace sk
