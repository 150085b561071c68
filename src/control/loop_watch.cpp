/*
 * Feeds what the event loop and the console report into the live state, and runs queued page
 * actions on the loop's thread. Loop callbacks record chat, gifts and failures, and note when a
 * snapshot is due or the leaderboard may have changed. runPending does the deferred work: queued
 * actions first, then a snapshot if one is due and the interval allows it. Actions reach the chat
 * handlers through runAsOperator, which copies their posts into the reply.
 */
#include "control/loop_watch.h"

#include <poll.h>

#include <algorithm>
#include <exception>

#include "control/state_view.h"
#include "points/ledger.h"
#include "util/text.h"

namespace sk {
namespace {

// Kept per thread, so a line printed on another thread cannot use up the skip set on this one.
thread_local bool skipPrinted = false;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Rows whose handlers may change the commands, the timed message or an event.
bool changesSnapshots(const std::string& row) {
  static const char* const rows[] = {"!cmd", "!lottery", "!giveaway",
                                     "!buy", "!airdrop", "!basedlottery"};
  return std::any_of(std::begin(rows), std::end(rows), [&](const char* r) { return row == r; });
}

// Rows whose handlers may change a balance.
bool changesBalances(const std::string& row) {
  static const char* const rows[] = {"!give",    "!gift",     "!gamble", "!allin",
                                     "!lottery", "!giveaway", "!buy"};
  return std::any_of(std::begin(rows), std::end(rows), [&](const char* r) { return row == r; });
}

// "!timedmsg" or "!timedmessage" in any case, without lower-casing the whole line.
bool mayHoldTimedCommand(std::string_view text) {
  // Only the shared start of both spellings is tested. In "hey !TimedMsg" the '!' is at 4 with 9
  // characters left, and the next six match once lowered. A false match costs just one extra
  // snapshot.
  constexpr std::string_view word = "!timedm";
  for (std::size_t at = text.find('!'); at != std::string_view::npos; at = text.find('!', at + 1)) {
    // Any later '!' would have even fewer characters after it, so the search can stop.
    if (text.size() - at < word.size()) return false;
    bool same = true;
    for (std::size_t i = 1; i < word.size() && same; ++i) {
      char c = text[at + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == word[i];
    }
    if (same) return true;
  }
  return false;
}

// Keeps the handler's posts as the action's answer while still posting them.
class AnswerRecorder : public ChatSink {
 public:
  explicit AnswerRecorder(ChatSink& inner) : inner_(inner) {}
  void sendMessage(const std::string& text) override {
    // Posting comes first, so a post that throws is not recorded as an answer.
    inner_.sendMessage(text);
    if (!answers_.empty()) answers_ += "\n";
    answers_ += text;
  }
  const std::string& answers() const { return answers_; }

 private:
  ChatSink& inner_;
  std::string answers_;
};

}  // namespace

// Everything but the parts is held by reference and must outlive this object.
LoopWatch::LoopWatch(BotState& state, Services& services, LoopParts parts, LiveState& live,
                     ActionQueue& queue)
    : state_(state), services_(services), parts_(std::move(parts)), live_(live), queue_(queue) {}

void LoopWatch::start() {
  refreshSnapshots();
}

void LoopWatch::skipNextPrinted() {
  skipPrinted = true;
}

// The event must carry a text, since it is dereferenced unchecked.
void LoopWatch::chatLine(const ChatEvent& event, bool ownPost) {
  skipNextPrinted();
  live_.addChat(ownPost ? ChatKind::bot : ChatKind::chat, event.sender, *event.text);
  if (mayHoldTimedCommand(*event.text)) snapshotDue_ = true;
}

void LoopWatch::gift(const ChatEvent& event) {
  skipNextPrinted();
  std::optional<std::int64_t> points;
  // With points off this stays empty, so the chat line carries no points and the leaderboard is
  // not marked.
  if (state_.settings.enablePoints) points = giftPointsFor(state_.settings, *event.gift);
  live_.addChat(ChatKind::gift, event.sender, "sent a " + *event.gift, *event.gift, points);
  if (points) live_.markDirty(LiveState::kLeaderboard);
}

void LoopWatch::commandRan(const DispatchRow& row) {
  if (changesSnapshots(row.name)) snapshotDue_ = true;
  if (changesBalances(row.name)) live_.markDirty(LiveState::kLeaderboard);
}

void LoopWatch::failure(std::string_view what) {
  skipNextPrinted();
  live_.setFailure(consoleSafe(what));
}

void LoopWatch::feedOpen() {
  live_.setConnected();
}

void LoopWatch::feedLost(std::string_view why) {
  live_.setFailure("The chat feed was lost: " + consoleSafe(why));
}

void LoopWatch::reconnecting(int attempt, std::chrono::milliseconds nextTry) {
  live_.setReconnecting(attempt, nextTry);
}

void LoopWatch::betweenFrames() {
  if (queue_.pending() || snapshotDue_) runPending();
}

void LoopWatch::printed(std::string_view line) {
  // One skip covers exactly one line; the next line on this thread is examined again.
  if (skipPrinted) {
    skipPrinted = false;
    return;
  }
  if (startsWith(line, "Could not ") || startsWith(line, "Chat post refused by the service: ")) {
    live_.setFailure(line);
  } else if (line == "Distributed points") {
    live_.markDirty(LiveState::kLeaderboard);
  }
}

void LoopWatch::runPending() {
  // Actions go first because they make a snapshot due, which the code below then takes in the same
  // call.
  if (queue_.pending()) runActions();
  if (!snapshotDue_) return;
  const auto now = Clock::now();
  if (now - lastSnapshot_ >= kSnapshotInterval) {
    refreshSnapshots();
    return;
  }
  // A busy chat would remake them for every line; the last change is picked up by a wake-up the
  // server sends once the interval has passed.
  if (!wakeAt_) {
    refreshSnapshots();
  } else if (!wakeAsked_) {
    // With a snapshot at 0 ms and a change at 20 ms, one wake-up is asked for at 50 ms. Another
    // change at 30 ms asks for nothing more, as the flag holds until the next refresh.
    wakeAsked_ = true;
    wakeAt_(lastSnapshot_ + kSnapshotInterval);
  }
}

void LoopWatch::pauseRunningActions(std::chrono::milliseconds pause) {
  // The deadline is fixed once, so running actions does not lengthen the pause.
  const auto until = Clock::now() + pause;
  for (;;) {
    // Rounding up turns a remaining 0.3 ms into a 1 ms wait; rounding down would give 0 and end
    // the pause early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd wake{queue_.fd(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) runPending();
  }
}

void LoopWatch::runActions() {
  for (QueuedAction& action : queue_.takeAll()) {
    // An action already given up on is dropped before it runs, and gets no reply.
    if (action.abandoned && action.abandoned->load()) continue;
    ActionResult result;
    try {
      result = action.run(*this);
    } catch (const std::exception& e) {
      // An exception becomes that action's failed result, so the remaining actions still run.
      result = {false, consoleSafe(e.what())};
    }
    services_.console.flush();
    action.reply(std::move(result));
  }
  snapshotDue_ = true;
  // Resetting to the clock's epoch makes the interval test in runPending pass, so the pages see an
  // action's effect without the usual delay.
  lastSnapshot_ = {};
  live_.markDirty(LiveState::kLeaderboard);
}

void LoopWatch::refreshSnapshots() {
  snapshotDue_ = false;
  wakeAsked_ = false;
  lastSnapshot_ = Clock::now();
  live_.setCommands(commandsSnapshotJson(state_));
  EventsSnapshot events = eventsSnapshot(state_);
  live_.setEvents(std::move(events.json), std::move(events.overlay));
}

ActionResult LoopWatch::runCommand(const std::string& row, const std::string& text) {
  const auto it = std::find_if(parts_.table.begin(), parts_.table.end(),
                               [&](const DispatchRow& r) { return r.name == row; });
  if (it == parts_.table.end()) return {false, "The bot has no " + row + " command"};
  // A closed gate is answered here, before the handler can post or change anything.
  if (it->gate == Gate::Points && !state_.settings.enablePoints)
    return {false, "The points system is off"};
  if (it->gate == Gate::Tokens && !state_.settings.enableBased)
    return {false, "Token rewards are off"};
  return runAsOperator(it->handler, text);
}

ActionResult LoopWatch::runTimedStage(const std::string& text) {
  if (!parts_.timedStage) return {false, "The bot has no timed message"};
  return runAsOperator(parts_.timedStage, text);
}

ActionResult LoopWatch::runAsOperator(const Handler& handler, const std::string& text) {
  // Answers are addressed to the streamer; the key passes the operator test and no other.
  ChatLine line = ChatLine::make(text, state_.settings.streamerDLiveDisplayName);
  line.senderKey = kControlRoomKey;
  AnswerRecorder answers(services_.chat);
  // Only the chat sink is replaced; the handler works on the real console, files and wallet, so
  // its effects are not simulated.
  Services recorded{answers,        services_.console, services_.files, services_.random,
                    services_.http, services_.wallet,  services_.speech};
  try {
    handler(state_, line, recorded);
  } catch (const std::exception& e) {
    // As the command stage reports a failure.
    failure(e.what());
    // The failure call above has set the skip, so this line is not recorded a second time through
    // printed.
    services_.console.line(consoleSafe(e.what()));
    return {false, consoleSafe(e.what())};
  }
  // A handler that posts nothing still counts as a success.
  if (answers.answers().empty()) return {true, "Done (nothing was posted)"};
  return {true, answers.answers()};
}

}  // namespace sk
