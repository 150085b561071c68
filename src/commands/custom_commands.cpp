#include "commands/custom_commands.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command_rules.h"
#include "commands/command_settings_chat.h"
#include "commands/command_settings_file.h"
#include "commands/command_text.h"
#include "commands/commands_file.h"
#include "commands/custom_commands_state.h"
#include "config/settings.h"
#include "core/bot_state.h"
#include "core/points_file.h"
#include "core/sender.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

void addCommand(BotState& state, const ChatLine& line, Services& services, const std::string& name,
                std::string_view answer) {
  // A command named as another's alias would answer twice to one line, its cooldowns apart.
  const std::string stored = name.find('!') != std::string::npos ? name : "!" + name;
  if (const std::string* owner = commandOfAlias(state, stored)) {
    services.chat.sendMessage(
        addressed(line, stored + " already answers as an alias of " + *owner));
    return;
  }
  // A name typed with its "!" (anywhere in it) is kept as typed; a bare name gets one in front.
  const std::string note =
      state.settings.commandPlaceholders && mayBeCut(answer) ? cutNote() : std::string();
  if (name.find('!') != std::string::npos) {
    state.commands.set(name, std::string(answer));
    services.chat.sendMessage(addressed(line, "Added command" + name + note));
  } else {
    state.commands.set("!" + name, std::string(answer));
    services.chat.sendMessage(addressed(line, "Added command !" + name + note));
  }
  services.files.save(kCommandsFile, state);
}

void deleteCommand(BotState& state, const ChatLine& line, Services& services,
                   const std::string& name) {
  // A deleted command's settings go with it; a command added again later starts afresh.
  const auto stored = storedNameOf(state, name);
  bool hadSettings = false;
  if (stored) {
    std::scoped_lock lock(state.custom->settingsLock);
    hadSettings = state.custom->settings.erase(*stored);
  }
  if (stored) {
    state.commands.erase(*stored);
    services.chat.sendMessage(addressed(line, "Deleted command " + *stored));
  } else {
    services.chat.sendMessage(addressed(line, "Could not find a command by that name to delete"));
  }
  services.files.save(kCommandsFile, state);
  if (hadSettings) services.files.save(kCommandSettingsFile, state);
}

// Every chat line is tested against every stored name, so a name that is already lower-case ASCII
// (all names added in chat are) is used as it is instead of being lower-cased into a new string.
bool isLowerAscii(std::string_view text) {
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A name whose first byte cannot occur in the line is passed over before it is lower-cased,
// which on a plain chat line is every name.
bool lineHoldsName(const ChatLine& line, const std::string& name) {
  if (name.empty()) return true;
  // An ASCII first character other than a capital is its own lower case, and lower-casing the
  // rest of the name leaves it first.
  const unsigned char first = static_cast<unsigned char>(name.front());
  if (first < 0x80 && !(first >= 'A' && first <= 'Z') && !line.hasByte(name.front())) return false;
  if (isLowerAscii(name)) return line.holds(name);
  return line.holds(lowerCase(name));
}

}  // namespace

void handleCommandEdit(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) {
    services.chat.sendMessage(addressed(line, "You are not an OP!"));
    return;
  }
  const auto pieces = splitPieces(line.text, 4);
  if (pieces.size() < 3) throw CommandFailure("!cmd needs an action and a command name");
  const std::string action = lowerCase(pieces[1]);
  const std::string name = lowerCase(pieces[2]);
  if (action == "add") {
    if (pieces.size() < 4) throw CommandFailure("!cmd add needs the command's answer");
    addCommand(state, line, services, name, pieces[3]);
  } else if (action == "delete" || action == "del") {
    deleteCommand(state, line, services, name);
  } else if (action == "set") {
    setCommandSettings(state, line, services, name, pieces.size() > 3 ? pieces[3] : "");
  } else if (action == "show") {
    showCommandSettings(state, line, services, name);
  }
}

namespace {

// The name or alias of the command that the line holds, if any: its own name first.
std::optional<std::string> heldAs(const BotState& state, const ChatLine& line,
                                  const std::string& name) {
  if (lineHoldsName(line, name)) return name;
  const CommandSettings* settings = state.custom->settings.find(name);
  if (settings == nullptr) return std::nullopt;
  for (const std::string& alias : settings->aliases)
    if (lineHoldsName(line, alias)) return alias;
  return std::nullopt;
}

bool anyAliasHeld(const BotState& state, const ChatLine& line) {
  for (const auto& [name, settings] : state.custom->settings)
    for (const std::string& alias : settings.aliases)
      if (lineHoldsName(line, alias)) return true;
  return false;
}

// Whether the command may answer this sender now. When it may not, says so where a setting asks
// for it, once for everyone who asks while the command's cooldown holds (once per viewer while
// only their own holds), how long is left; or that the points do not reach, once for everyone
// who asks within the cooldown, or within kCostAnswerGapMs when that is longer.
constexpr std::int64_t kCostAnswerGapMs = 30'000;

bool mayAnswer(BotState& state, const ChatLine& line, Services& services, const std::string& name,
               CommandSettings& settings, std::int64_t nowMs) {
  if (!meetsLevel(settings.level, line, state.settings)) return false;
  {
    std::scoped_lock lock(state.custom->settingsLock);
    settleClock(settings, nowMs);
  }
  if (!passesCooldowns(line, state.settings)) {
    const std::int64_t left = cooldownLeftMs(settings, line.senderKey, nowMs);
    if (left > 0) {
      if (!settings.cooldownAnswer) return false;
      const std::int64_t since = cooldownStartMs(settings, line.senderKey, nowMs);
      if (commandCooldownHolds(settings, nowMs)) {
        if (settings.cooldownToldAtMs >= since) return false;
        settings.cooldownToldAtMs = nowMs;
      } else {
        const std::int64_t* told = settings.viewersToldAtMs.find(line.senderKey);
        if (told && *told >= since) return false;
        settings.viewersToldAtMs.set(line.senderKey, nowMs);
      }
      services.chat.sendMessage(addressed(
          line, name + " is on cooldown for " + wholeNumberText((left + 999) / 1000) + " s"));
      return false;
    }
  }
  if (settings.cost > 0 && state.settings.enablePoints) {
    bool canPay = false;
    {
      std::scoped_lock lock(state.ledgerLock);
      const std::int64_t* balance = state.points.find(line.senderKey);
      canPay = balance && *balance >= settings.cost;
    }
    if (!canPay) {
      const std::int64_t gap = std::max(kCostAnswerGapMs, settings.cooldownSeconds * 1000);
      if (settings.costToldAtMs != 0 && nowMs - settings.costToldAtMs < gap) return false;
      settings.costToldAtMs = nowMs;
      services.chat.sendMessage(addressed(
          line,
          "You don't have enough " + state.settings.pointsSystemName + " to use " + name + "!"));
      return false;
    }
  }
  return true;
}

// Takes the command's cost once it has answered, and saves the ledger.
void takeCost(BotState& state, const std::string& viewer, StateFiles& files, std::int64_t cost) {
  if (cost <= 0 || !state.settings.enablePoints) return;
  {
    std::scoped_lock lock(state.ledgerLock);
    std::int64_t* balance = state.points.find(viewer);
    if (balance == nullptr) return;
    *balance = *balance >= cost ? *balance - cost : 0;  // checked before the answer
    files.save(kPointsFile, state);
  }
}

// The cooldown times an answer found, put back when the answer is not taken.
struct HeldCooldown {
  std::int64_t answeredAtMs = 0;
  std::optional<std::int64_t> viewerAtMs;
};

HeldCooldown holdCooldown(BotState& state, CommandSettings& settings, const std::string& viewer,
                          std::int64_t nowMs) {
  std::scoped_lock lock(state.custom->settingsLock);
  HeldCooldown held{settings.answeredAtMs, std::nullopt};
  if (const std::int64_t* at = settings.viewersAnsweredAtMs.find(viewer)) held.viewerAtMs = *at;
  if (settings.cooldownSeconds > 0) settings.answeredAtMs = nowMs;
  if (settings.userCooldownSeconds > 0) settings.viewersAnsweredAtMs.set(viewer, nowMs);
  return held;
}

// Only what this answer held is let go: a later answer's times stay.
void releaseCooldown(BotState& state, const std::string& name, const std::string& viewer,
                     std::int64_t nowMs, const HeldCooldown& held) {
  std::scoped_lock lock(state.custom->settingsLock);
  CommandSettings* settings = state.custom->settings.find(name);
  if (settings == nullptr) return;
  if (settings->answeredAtMs == nowMs) settings->answeredAtMs = held.answeredAtMs;
  const std::int64_t* at = settings->viewersAnsweredAtMs.find(viewer);
  if (at == nullptr || *at != nowMs) return;
  if (held.viewerAtMs)
    settings->viewersAnsweredAtMs.set(viewer, *held.viewerAtMs);
  else
    settings->viewersAnsweredAtMs.erase(viewer);
}

}  // namespace

void onAnswerDelivered(BotState& state, StateFiles& files, const std::string& name,
                       const std::string& viewer, std::int64_t cost, std::int64_t answeredAtMs) {
  takeCost(state, viewer, files, cost);
  // A command deleted while its answer waited keeps no settings.
  if (state.commands.find(name) == nullptr) return;
  {
    std::scoped_lock lock(state.custom->settingsLock);
    CommandSettings* settings = state.custom->settings.find(name);
    CommandSettings& record = settings ? *settings : state.custom->settings.set(name, {});
    recordAnswer(record, viewer, answeredAtMs);
  }
  files.saveSoon(kCommandSettingsFile, state);
}

bool holdsStoredCommand(const BotState& state, const ChatLine& line) {
  if (line.lower.empty()) return false;
  for (const auto& [name, answer] : state.commands) {
    if (lineHoldsName(line, name)) return true;
  }
  return !state.custom->settings.empty() && anyAliasHeld(state, line);
}

void answerStoredCommands(BotState& state, const ChatLine& line, Services& services) {
  if (line.lower.empty()) return;
  // Settings that could not be read may have kept any command to moderators or to a price: until
  // the file is mended, none answers anyone but an operator.
  if (state.custom->settingsUnreadable && !isOperator(state.settings, line)) return;
  // The table may change under an answer's failure; walk a list of the names held.
  std::vector<std::pair<std::string, std::string>> held;
  for (const auto& [name, answer] : state.commands) {
    if (auto as = heldAs(state, line, name)) held.emplace_back(name, *as);
  }
  for (const auto& [name, calledAs] : held) {
    const std::string* answer = state.commands.find(name);
    if (answer == nullptr) continue;
    const std::int64_t nowMs = services.wallClockMs();
    CommandSettings* settings = state.custom->settings.find(name);
    if (settings && !mayAnswer(state, line, services, name, *settings, nowMs)) continue;
    const std::int64_t done = settings ? settings->count : 0;
    const std::int64_t count = done < std::numeric_limits<std::int64_t>::max() ? done + 1 : done;
    const std::string text =
        state.settings.commandPlaceholders
            ? commandAnswerText(state, line, calledAs, *answer, count, services)
            : *answer;
    // Its cost, its count and its cooldowns (kept across restarts) only once the service took
    // the answer: a refused, failed or dropped answer costs the viewer nothing.
    const std::int64_t cost = settings ? settings->cost : 0;
    // Under a posting rate the answer waits for its turn; its cooldowns hold meanwhile, so a flood
    // of the command is not answered again and again, and are let go if it is not taken.
    const HeldCooldown held =
        settings ? holdCooldown(state, *settings, line.senderKey, nowMs) : HeldCooldown{};
    const auto report = [&state, &files = services.files, name = name, viewer = line.senderKey,
                         cost, nowMs, held](bool taken) {
      if (taken)
        onAnswerDelivered(state, files, name, viewer, cost, nowMs);
      else
        releaseCooldown(state, name, viewer, nowMs, held);
    };
    try {
      services.chat.sendTracked(addressed(line, text), report);
    } catch (...) {
      report(false);  // a post that failed on this thread is not reported: it answered nobody
      throw;
    }
  }
}

void answerPepes(BotState& state, const ChatLine&, Services& services) {
  services.chat.sendMessage(state.settings.endpoints.pepesPageUrl);
}

std::string helpText(const BotState& state) {
  std::string names;
  bool first = true;
  for (const auto& [name, answer] : state.commands) {
    if (!first) names += ", ";
    names += name;
    first = false;
  }
  std::string text = "Commands are: !pepes, !uptime, ";
  for (char c : names) {
    if (c != '[' && c != ']' && c != '\'') text += c;
  }
  return text;
}

void answerHelp(BotState& state, const ChatLine&, Services& services) {
  services.chat.sendMessage(helpText(state));
}

}  // namespace sk
