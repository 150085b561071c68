#include "timers/timers.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "core/bot_state.h"
#include "core/sender.h"
#include "timers/timed_message.h"
#include "timers/timers_file.h"
#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr const char* kUsage =
    "!timer add NAME MINUTES LINES TEXT, !timer del NAME, !timer list, !timer on NAME, "
    "!timer off NAME";

std::int64_t intervalSeconds(const Timer& timer) {
  return timer.minutes * kSecondsPerMinute;
}
// At least one viewer line since the last post, whatever LINES says: a timer never posts into an
// empty chat, and in a quiet one it waits, then posts once.
std::int64_t linesNeeded(const Timer& timer) {
  return std::max<std::int64_t>(timer.minLines, 1);
}
bool isDue(const Timer& timer) {
  return timer.on && timer.seconds >= intervalSeconds(timer) && timer.lines >= linesNeeded(timer);
}
bool isCounting(const Timer& timer) {
  return timer.on && timer.seconds < intervalSeconds(timer);
}
// Whether the worker has anything to do: a timer to post or an interval to count. A timer whose
// interval has passed and that waits only for chat needs no ticks.
bool needsWorker(const std::vector<Timer>& timers) {
  return std::any_of(timers.begin(), timers.end(),
                     [](const Timer& t) { return isDue(t) || isCounting(t); });
}

Timer* findTimer(std::vector<Timer>& timers, const std::string& name) {
  auto found =
      std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.name == name; });
  return found == timers.end() ? nullptr : &*found;
}

std::string counted(std::int64_t count, const char* one, const char* many) {
  return wholeNumberText(count) + " " + (count == 1 ? one : many);
}

std::string describe(const Timer& timer) {
  return "every " + counted(timer.minutes, "minute", "minutes") + " after " +
         counted(timer.minLines, "chat line", "chat lines") + ", " +
         counted(static_cast<std::int64_t>(timer.texts.size()), "text", "texts");
}

// The answer to the operator, and whether the timers changed (to be saved, the worker woken).
struct Outcome {
  std::string answer;
  bool changed = false;
};

Outcome addText(std::vector<Timer>& timers, const std::string& lineText) {
  const auto pieces = splitPieces(lineText, 6);
  if (pieces.size() < 6) return {"!timer add needs NAME MINUTES LINES TEXT"};
  const std::string name = lowerCase(pieces[2]);
  const std::optional<std::int64_t> minutes = parseWholeNumber(pieces[3]);
  if (!minutes || *minutes < 1) return {"!timer MINUTES must be a whole number of at least 1"};
  if (*minutes > Timer::kLongestMinutes) return {"!timer MINUTES is too long"};
  const std::optional<std::int64_t> lines = parseWholeNumber(pieces[4]);
  if (!lines || *lines < 0) return {"!timer LINES must be a whole number of at least 0"};

  Timer* timer = findTimer(timers, name);
  const bool added = timer == nullptr;
  if (added) {
    timers.push_back(Timer{});
    timer = &timers.back();
    timer->name = name;
  }
  timer->minutes = *minutes;
  timer->minLines = *lines;
  timer->texts.emplace_back(pieces[5]);
  // Counts already past the new values stop where they would have.
  timer->seconds = std::min(timer->seconds, intervalSeconds(*timer));
  timer->lines = std::min(timer->lines, linesNeeded(*timer));
  return {"Timer " + name + (added ? " added: " : ": ") + describe(*timer), true};
}

Outcome deleteTimer(std::vector<Timer>& timers, const std::string& name) {
  const auto found =
      std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.name == name; });
  if (found == timers.end()) return {"There is no timer named " + name};
  timers.erase(found);
  return {"Deleted timer " + name, true};
}

Outcome switchTimer(std::vector<Timer>& timers, const std::string& name, bool on) {
  Timer* timer = findTimer(timers, name);
  if (timer == nullptr) return {"There is no timer named " + name};
  const std::string answer = "Timer " + name + (on ? " is on" : " is off");
  if (timer->on == on) return {answer};
  timer->on = on;
  // A timer turned on counts its interval and its lines afresh.
  timer->seconds = 0;
  timer->lines = 0;
  return {answer, true};
}

std::string listTimers(const std::vector<Timer>& timers) {
  if (timers.empty()) return "There are no timers";
  std::string out = "Timers: ";
  for (std::size_t i = 0; i < timers.size(); ++i) {
    const Timer& timer = timers[i];
    if (i > 0) out += ", ";
    out += timer.name + " (" + counted(timer.minutes, "min", "min") + ", " +
           counted(timer.minLines, "line", "lines") + ", " + (timer.on ? "on" : "off") + ", " +
           counted(static_cast<std::int64_t>(timer.texts.size()), "text", "texts") + ")";
  }
  return out;
}

Outcome runAction(std::vector<Timer>& timers, const ChatLine& line) {
  const std::vector<std::string_view> words = splitWords(line.lower);
  const std::string action = words.size() > 1 ? std::string(words[1]) : std::string();
  if (action == "add") return addText(timers, line.text);
  if (action == "list") return {listTimers(timers)};
  if (action != "del" && action != "on" && action != "off") return {kUsage};
  if (words.size() < 3) return {"!timer " + action + " needs a timer's NAME"};
  const std::string name(words[2]);
  if (action == "del") return deleteTimer(timers, name);
  return switchTimer(timers, name, action == "on");
}

}  // namespace

void handleTimerCommand(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) {
    services.chat.sendMessage(addressed(line, "You are not an OP!"));
    return;
  }
  Outcome outcome;
  {
    std::lock_guard lock(state.timers->lock);
    outcome = runAction(state.timers->list, line);
    // Saved before the answer: a failed answer must not leave the change unsaved.
    if (outcome.changed) services.files.save(kTimersFile, state);
  }
  if (outcome.changed) state.timers->changed.notify_all();
  services.chat.sendMessage(addressed(line, outcome.answer));
}

void countViewerLine(BotState& state) {
  bool wake = false;
  {
    std::lock_guard lock(state.timers->lock);
    for (Timer& timer : state.timers->list) {
      if (!timer.on || timer.lines >= linesNeeded(timer)) continue;
      ++timer.lines;
      wake = wake || isDue(timer);
    }
  }
  if (wake) state.timers->changed.notify_all();
}

std::string timerText(const Settings& settings, const std::string& text) {
  const Placeholder values[] = {
      {"pointsname", settings.pointsSystemName},
      {"streamer", settings.streamerDLiveDisplayName},
  };
  return fillPlaceholders(text, values);
}

TimersWorker::TimersWorker(BotState& state, ChatSink& chat, StateFiles& files, Ticker& ticker)
    : state_(state), chat_(chat), files_(files), ticker_(ticker) {}

void TimersWorker::step() {
  // What is posted this turn: the timed message first, then the due timers in the order added.
  std::vector<std::string> due;
  bool tick = false;
  {
    std::lock_guard lock(state_.timers->lock);
    TimersState& timers = *state_.timers;
    // The timed message: due one tick past its interval, and no chat lines needed.
    bool timedPosted = false;
    if (timers.timedMessage && timedMessageDue(*timers.timedMessage, timedCount_)) {
      due.push_back(timers.timedMessage->text);
      timedCount_ = 0;
      timedPosted = true;
    }
    bool timerPosted = false;
    for (Timer& timer : timers.list) {
      if (!isDue(timer)) continue;
      due.push_back(timerText(state_.settings, timer.texts[timer.next % timer.texts.size()]));
      timer.next = (timer.next + 1) % timer.texts.size();
      timer.seconds = 0;
      timer.lines = 0;
      timerPosted = true;
    }
    // The rotation's place survives a restart; the timed message is never in the file.
    if (timerPosted) files_.save(kTimersFile, state_);
    // A turn that posts the timed message takes no tick of its own; a tick that some timer takes
    // anyway counts for the timed message too. Its count goes up before the tick, a timer's after.
    tick = std::any_of(timers.list.begin(), timers.list.end(), isCounting) ||
           (timers.timedMessage && !timedPosted);
    if (tick && timers.timedMessage) ++timedCount_;
  }
  for (const std::string& text : due) {
    try {
      chat_.sendMessage(text);
    } catch (const std::exception&) {
      // Dropped: the next post comes after the next full interval (the timed message's, or the
      // timer's with its next text).
    }
  }
  if (!tick) return;
  ticker_.sleepTick();
  std::lock_guard lock(state_.timers->lock);
  for (Timer& timer : state_.timers->list)
    if (isCounting(timer)) ++timer.seconds;
}

void TimersWorker::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(state_.timers->lock);
      if (!state_.timers->changed.wait(lock, stop, [this] {
            return state_.timers->timedMessage.has_value() || needsWorker(state_.timers->list);
          }))
        return;
    }
    step();
  }
}

}  // namespace sk
