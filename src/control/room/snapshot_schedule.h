#pragma once
// When the pages' views of the commands, the timed message and the events are remade. They are
// copies of the main thread's state, made on the main thread: at once after a change, but during
// a busy chat at most once per interval, the last change then picked up by a wake-up at the end
// of the interval.
#include <chrono>
#include <functional>

#include "control/server/live_state.h"

namespace sk {

struct BotState;

class SnapshotSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};
  using WakeAt = std::function<void(Clock::time_point)>;

  SnapshotSchedule(BotState& state, LiveState& live) : state_(state), live_(live) {}

  // How a snapshot held back by the interval gets made: the main thread is woken at that time.
  // Without one, every change is snapshot at once.
  void setWakeAt(WakeAt wakeAt) { wakeAt_ = std::move(wakeAt); }

  // The rest on the main thread only.
  void markDue() { due_ = true; }
  bool due() const { return due_; }
  // A due snapshot is made now when the interval has passed, else a wake-up is asked for once.
  void refreshIfDue();
  // Makes them now, whatever the interval (the first ones, and after a page's action).
  void refreshNow();

 private:
  BotState& state_;
  LiveState& live_;
  WakeAt wakeAt_;
  bool due_ = false;
  bool wakeAsked_ = false;
  Clock::time_point last_{};
};

}  // namespace sk
