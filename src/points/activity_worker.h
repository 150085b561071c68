#pragma once
// The activity worker: pays every viewer who chatted since its last run, once every 61 ticks.
#include <functional>
#include <stop_token>

#include "core/console.h"
#include "core/seams.h"
#include "core/state_files.h"

namespace sk {

struct BotState;

class ActivityWorker {
 public:
  ActivityWorker(BotState& state, StateFiles& files, Console& console, Ticker& ticker);

  // One iteration: count a tick (sleeping through it) while fewer than 61 have passed since the
  // last run, then run when the count has passed 60. Does nothing while the points economy is off.
  void step();
  // Steps until stopped; while the points economy is off it only sleeps through ticks.
  void run(std::stop_token stop);

  int timer() const { return timer_; }
  // Called on the worker's thread after each pay-out has been saved and reported (the control
  // room's leaderboard follows it). Set before the worker's thread starts.
  void setOnPaidOut(std::function<void()> onPaidOut) { onPaidOut_ = std::move(onPaidOut); }

 private:
  void distributePoints();

  BotState& state_;
  StateFiles& files_;
  Console& console_;
  Ticker& ticker_;
  std::function<void()> onPaidOut_;
  int timer_ = 0;  // ticks since the last run; only this worker's thread touches it
};

}  // namespace sk
