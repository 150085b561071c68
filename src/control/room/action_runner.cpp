#include "control/room/action_runner.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "core/bot_state.h"
#include "core/sender.h"
#include "loop/post_queue.h"
#include "util/text.h"

namespace sk {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the handler's posts as the action's answer, posting them as they come or, when holding,
// only once released.
class AnswerRecorder : public ChatSink {
 public:
  AnswerRecorder(ChatSink& inner, bool hold) : inner_(inner), hold_(hold) {}
  void sendMessage(const std::string& text) override {
    if (hold_)
      held_.push_back(text);
    else
      inner_.sendMessage(text);
    if (!answers_.empty()) answers_ += "\n";
    answers_ += text;
  }
  const std::string& answers() const { return answers_; }
  // Posts what was held, in order.
  void release() {
    for (const std::string& text : held_) inner_.sendMessage(text);
    held_.clear();
  }

 private:
  ChatSink& inner_;
  bool hold_;
  std::vector<std::string> held_;
  std::string answers_;
};

// The answers without the address each starts with.
std::string unaddressed(const std::string& answers, const std::string& address) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(answers.find('\n', start), answers.size());
    std::string_view answer(answers.data() + start, end - start);
    if (answer.starts_with(address)) answer.remove_prefix(address.size());
    if (!out.empty()) out += "\n";
    out += answer;
    if (end == answers.size()) return out;
    start = end + 1;
  }
}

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
  const auto until = Clock::now() + pause;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    if (wake_.waitFor(left)) wake();
  }
}

void ActionRunner::runActions() {
  for (QueuedAction& action : queue_.takeAll()) {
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

std::variant<const DispatchRow*, ActionResult> ActionRunner::rowNamed(
    const std::string& row) const {
  const auto it = std::find_if(parts_.table.begin(), parts_.table.end(),
                               [&](const DispatchRow& r) { return r.name == row; });
  if (it == parts_.table.end()) return ActionResult{false, "The bot has no " + row + " command"};
  if (it->gate == Gate::Points && !state_.settings.enablePoints)
    return ActionResult{false, "The points system is off"};
  if (it->gate == Gate::Tokens && !state_.settings.enableBased)
    return ActionResult{false, "Token rewards are off"};
  return &*it;
}

ActionResult ActionRunner::runCommand(const std::string& row, const std::string& text) {
  const auto found = rowNamed(row);
  if (const auto* refused = std::get_if<ActionResult>(&found)) return *refused;
  return runAsOperator(std::get<const DispatchRow*>(found)->handler, text);
}

ActionResult ActionRunner::runChange(const std::string& row, const std::string& text,
                                     const ChangeCheck& made) {
  const auto found = rowNamed(row);
  if (const auto* refused = std::get_if<ActionResult>(&found)) return *refused;
  return runAsOperator(std::get<const DispatchRow*>(found)->handler, text, &made);
}

ActionResult ActionRunner::runTimedStage(const std::string& text) {
  if (!parts_.timedStage.handler) return {false, "The bot has no timed message"};
  return runAsOperator(parts_.timedStage.handler, text);
}

ActionResult ActionRunner::runAsOperator(const Handler& handler, const std::string& text,
                                         const ChangeCheck* made) {
  // Answers are addressed to the streamer; the key passes the operator test and no other.
  ChatLine line = ChatLine::make(text, state_.settings.streamerDLiveDisplayName);
  line.senderKey = kControlRoomKey;
  // Only the chat sink is swapped; the rest are the loop's flushing services as they are.
  AnswerRecorder answers(services_.chat, made != nullptr);
  PostOriginScope origin({PostRoom::operators, ""});
  Services recorded{answers,        services_.console, services_.files, services_.random,
                    services_.http, services_.wallet,  services_.speech};
  try {
    handler(state_, line, recorded);
    if (made && !(*made)(answers.answers()))
      return {false, unaddressed(answers.answers(), addressed(line, ""))};
    // A held answer that fails to post fails the action as a post inside the handler would.
    answers.release();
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
