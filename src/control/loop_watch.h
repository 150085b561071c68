#pragma once
// The control room's eyes and hands inside the bot: it tells the live state what the event loop
// sees and what the console prints as a failure, and runs the pages' queued actions on the loop's
// thread, through the same handlers, locks and save points as the operator's chat commands.
#include <chrono>
#include <functional>

#include "control/action_queue.h"
#include "control/live_state.h"
#include "core/console.h"
#include "core/event_loop.h"

namespace sk {

class LoopWatch : public LoopObserver, public ConsoleTap, private ActionContext {
 public:
  using Clock = std::chrono::steady_clock;
  // Snapshots of the main thread's state are remade at most this often.
  static constexpr std::chrono::milliseconds kSnapshotInterval{50};

  LoopWatch(BotState& state, Services& services, LoopParts parts, LiveState& live,
            ActionQueue& queue);

  // How a snapshot held back by the interval gets made: the loop is woken at that time (the
  // server's timer pokes the queue). Without one, every change is snapshot at once.
  void setWakeAt(std::function<void(Clock::time_point)> wakeAt) { wakeAt_ = std::move(wakeAt); }
  // Makes the first snapshots; on the loop's thread, before the server starts.
  void start();
  // Runs what is queued and any snapshot that is due: between frames, at the feed's wake-up and
  // between reconnection attempts.
  void runPending();
  // Waits up to `pause` (a reconnection pause), running queued work as it comes.
  void pauseRunningActions(std::chrono::milliseconds pause);

  // LoopObserver
  void chatLine(const ChatEvent& event, bool ownPost) override;
  void gift(const ChatEvent& event) override;
  void commandRan(const DispatchRow& row) override;
  void failure(std::string_view what) override;
  void feedOpen() override;
  void feedLost(std::string_view why) override;
  void reconnecting(int attempt, std::chrono::milliseconds nextTry) override;
  void betweenFrames() override;

  // ConsoleTap
  void printed(std::string_view line) override;

 private:
  // ActionContext
  ActionResult runCommand(const std::string& row, const std::string& text) override;
  ActionResult runTimedStage(const std::string& text) override;
  BotState& state() override { return state_; }
  Console& console() override { return services_.console; }

  ActionResult runAsOperator(const Handler& handler, const std::string& text);
  void runActions();
  void refreshSnapshots();
  // The next console line on this thread is one the loop already told about.
  static void skipNextPrinted();

  BotState& state_;
  Services& services_;
  LoopParts parts_;
  LiveState& live_;
  ActionQueue& queue_;
  bool snapshotDue_ = false;
  std::function<void(Clock::time_point)> wakeAt_;
  bool wakeAsked_ = false;
  Clock::time_point lastSnapshot_{};
};

}  // namespace sk
