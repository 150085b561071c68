#pragma once
// Runs the pages' queued actions on the event loop's thread, as the operator: through the loop's
// own dispatch rows and timed-message stage, and the loop's own services, which flush the console
// before anything can block, so an action's console lines show before its chat post. It is also
// where the loop's waits end when the room's wake signal is raised.
#include <chrono>
#include <variant>

#include "control/room/snapshot_schedule.h"
#include "control/server/action_queue.h"
#include "control/server/live_state.h"
#include "loop/event_loop.h"
#include "net/wake_signal.h"

namespace sk {

class ActionRunner : private ActionContext {
 public:
  // `services` and `parts` are the event loop's (EventLoop::services() and parts()).
  ActionRunner(BotState& state, Services& services, const LoopParts& parts, LiveState& live,
               ActionQueue& queue, WakeSignal& wake, SnapshotSchedule& snapshots);

  // The loop woke on the signal: drains it, then runs what is pending.
  void wake();
  // Runs what is queued and any snapshot that is due: between frames and on each wake.
  void runPending();
  // Waits up to `pause` (a reconnection pause), running queued work as it comes.
  void pause(std::chrono::milliseconds pause);

 private:
  // ActionContext
  ActionResult runCommand(const std::string& row, const std::string& text) override;
  ActionResult runChange(const std::string& row, const std::string& text,
                         const ChangeCheck& made) override;
  ActionResult runTimedStage(const std::string& text) override;
  BotState& state() override { return state_; }
  Console& console() override { return services_.console; }

  // `made`: as runChange's; null runs the row as runCommand does.
  ActionResult runAsOperator(const Handler& handler, const std::string& text,
                             const ChangeCheck* made = nullptr);
  // The dispatch row named `row`, or why the control room cannot run it.
  std::variant<const DispatchRow*, ActionResult> rowNamed(const std::string& row) const;
  void runActions();

  BotState& state_;
  Services& services_;
  const LoopParts& parts_;
  LiveState& live_;
  ActionQueue& queue_;
  WakeSignal& wake_;
  SnapshotSchedule& snapshots_;
};

}  // namespace sk
