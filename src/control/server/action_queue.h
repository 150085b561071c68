#pragma once
// Changes asked for by the control room's pages, handed from the server's thread to the event
// loop. Each push raises the room's wake signal, so the loop's wait in a quiet chat ends at once;
// during a busy chat the loop looks at the atomic flag between frames.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/console.h"
#include "net/wake_signal.h"

namespace sk {

struct BotState;

struct ActionResult {
  bool ok = false;
  std::string text;  // the message, or the error
};

// What an action may use on the loop's thread.
class ActionContext {
 public:
  virtual ~ActionContext() = default;
  // Runs the dispatch table's row named `row` on `text`, as the operator, and returns the chat
  // answers it posted; a failure is printed as the command stage prints it.
  virtual ActionResult runCommand(const std::string& row, const std::string& text) = 0;
  // Whether a row run by runChange made its change, judged after it ran from the state and its
  // held answers (joined by line feeds).
  using ChangeCheck = std::function<bool(const std::string& answers)>;
  // As runCommand, with the row's chat answers held back until `made` has judged them: a change
  // made posts them and returns them; a refusal returns them as the error, without the address,
  // and posts nothing, since a page's mistake is for the streamer on the page, not the audience.
  virtual ActionResult runChange(const std::string& row, const std::string& text,
                                 const ChangeCheck& made) = 0;
  // Runs the timed-message stage on `text`, as the operator.
  virtual ActionResult runTimedStage(const std::string& text) = 0;
  virtual BotState& state() = 0;
  virtual Console& console() = 0;
};

using ActionFn = std::function<ActionResult(ActionContext&)>;

// A page's change request read from its body.
struct ParsedAction {
  ActionFn run;       // set when the body was good
  std::string error;  // else why it was refused (answered with 400)
};
using ActionReply = std::function<void(ActionResult)>;

struct QueuedAction {
  ActionFn run;
  ActionReply reply;  // called on the loop's thread
  // Set by the server when it stopped waiting: an action not yet started is then dropped.
  std::shared_ptr<std::atomic<bool>> abandoned;
};

class ActionQueue {
 public:
  // `wake` is raised for every action pushed; the loop drains it when it wakes.
  explicit ActionQueue(WakeSignal& wake) : wake_(wake) {}
  ActionQueue(const ActionQueue&) = delete;
  ActionQueue& operator=(const ActionQueue&) = delete;

  // Any thread.
  void push(QueuedAction action);
  bool pending() const { return pending_.load(); }
  // Everything queued, in order.
  std::deque<QueuedAction> takeAll();

 private:
  WakeSignal& wake_;
  std::atomic<bool> pending_{false};
  std::mutex mutex_;
  std::deque<QueuedAction> queue_;
};

}  // namespace sk
