/*
 * Runs the control room's queued actions on the thread that calls wake(), runPending() or pause().
 * Each action gets this runner and may call runCommand() or runTimedStage(); both end in
 * runAsOperator(), which calls the bot's own handler and returns what it posted as the answer.
 * After a batch the snapshots are remade.
 */
#include "control/action_runner.h"

#include <algorithm>
#include <exception>

#include "core/post_queue.h"
#include "util/text.h"

namespace sk {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the handler's posts as the action's answer while still posting them.
class AnswerRecorder : public ChatSink {
 public:
  explicit AnswerRecorder(ChatSink& inner) : inner_(inner) {}
  void sendMessage(const std::string& text) override {
    inner_.sendMessage(text);
    // Several posts become one answer, a line for each: "a" and then "b" give "a\nb".
    if (!answers_.empty()) answers_ += "\n";
    answers_ += text;
  }
  const std::string& answers() const { return answers_; }

 private:
  ChatSink& inner_;
  std::string answers_;
};

}  // namespace

ActionRunner::ActionRunner(BotState& state, Services& services, const LoopParts& parts,
                           LiveState& live, ActionQueue& queue, WakeSignal& wake,
                           SnapshotSchedule& snapshots)
    : state_(state),
      services_(services),
      parts_(parts),
      live_(live),
      queue_(queue),
      wake_(wake),
      snapshots_(snapshots) {}

void ActionRunner::wake() {
  wake_.drain();
  runPending();
}

void ActionRunner::runPending() {
  if (queue_.pending()) runActions();
  snapshots_.refreshIfDue();
}

void ActionRunner::pause(std::chrono::milliseconds pause) {
  // The end is fixed once, so the time that actions take counts as part of the pause.
  const auto until = Clock::now() + pause;
  for (;;) {
    // Rounded up: with 0.4 ms left it waits 1 ms, where rounding down would give zero and end the
    // pause early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (wake_.waitFor(left)) wake();
  }
}

void ActionRunner::runActions() {
  for (QueuedAction& action : queue_.takeAll()) {
    // The requester has already been told of a timeout, so the action is skipped and gets no
    // reply.
    if (action.abandoned && action.abandoned->load()) continue;
    ActionResult result;
    try {
      result = action.run(*this);
    } catch (const std::exception& e) {
      result = {false, consoleSafe(e.what())};
    }
    services_.console.flush();
    action.reply(std::move(result));
  }
  // An action may change anything the pages show: all of it is remade at once.
  snapshots_.refreshNow();
  live_.markDirty(LiveState::kLeaderboard);
}

// The handler is called directly, so the points and token settings are tested here first. An
// unknown row and a closed gate come back as failed results, not exceptions.
ActionResult ActionRunner::runCommand(const std::string& row, const std::string& text) {
  const auto it = std::find_if(parts_.table.begin(), parts_.table.end(),
                               [&](const DispatchRow& r) { return r.name == row; });
  if (it == parts_.table.end()) return {false, "The bot has no " + row + " command"};
  if (it->gate == Gate::Points && !state_.settings.enablePoints)
    return {false, "The points system is off"};
  if (it->gate == Gate::Tokens && !state_.settings.enableBased)
    return {false, "Token rewards are off"};
  return runAsOperator(it->handler, text);
}

ActionResult ActionRunner::runTimedStage(const std::string& text) {
  if (!parts_.timedStage.handler) return {false, "The bot has no timed message"};
  return runAsOperator(parts_.timedStage.handler, text);
}

ActionResult ActionRunner::runAsOperator(const Handler& handler, const std::string& text) {
  // Answers are addressed to the streamer; the key passes the operator test and no other.
  ChatLine line = ChatLine::make(text, state_.settings.streamerDLiveDisplayName);
  line.senderKey = kControlRoomKey;
  // Only the chat sink is swapped; the rest are the loop's flushing services as they are.
  AnswerRecorder answers(services_.chat);
  PostOriginScope origin({PostRoom::operators, ""});
  Services recorded{answers,        services_.console, services_.files, services_.random,
                    services_.http, services_.wallet,  services_.speech};
  try {
    // A handler may throw after it has posted. Those posts have already gone out through the
    // recorder, but the answer then holds just the failure.
    handler(state_, line, recorded);
  } catch (const std::exception& e) {
    // As the command stage reports a failure.
    const std::string what = consoleSafe(e.what());
    services_.console.failure(what);
    return {false, what};
  }
  if (answers.answers().empty()) return {true, "Done (nothing was posted)"};
  return {true, answers.answers()};
}

}  // namespace sk
