/*
 * Decides whether a chat line's sender may use a custom command, how long a cooldown still runs,
 * and which command a typed name or alias means. Time is passed in as `nowMs`, and the cooldown
 * questions all rest on leftOf, so they agree on when a wait is over. Only settleClock and
 * recordAnswer change the settings they are given; neither takes a lock itself.
 */
#include "commands/command_rules.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

#include "commands/custom_commands_state.h"
#include "core/bot_state.h"
#include "core/sender.h"
#include "util/text.h"

namespace sk {

bool isChannelModerator(const ChatLine& line) {
  return line.roomRole == "Moderator" || line.roomRole == "Owner";
}

// The cases run from the widest level to the narrowest and fall through on purpose: a sender who
// fails one test is tried against the next. At level subscriber, a moderator who does not
// subscribe fails the first test and passes the second. Reordering the cases would change who gets
// in.
bool meetsLevel(CommandLevel level, const ChatLine& line, const Settings& settings) {
  switch (level) {
    case CommandLevel::everyone:
      return true;
    case CommandLevel::subscriber:
      if (line.subscribing) return true;
      [[fallthrough]];
    case CommandLevel::moderator:
      if (isChannelModerator(line)) return true;
      [[fallthrough]];
    case CommandLevel::operator_:
      return isOperator(settings, line);
  }
  return false;
}

namespace {

// The wait left on one cooldown that began at `since`.
std::int64_t leftOf(std::int64_t since, std::int64_t seconds, std::int64_t nowMs) {
  // Zero stands for "never answered" or "no cooldown", so neither holds anyone back. Otherwise,
  // with since 1000, 30 seconds and now 21000, the length is 30000, the elapsed time 20000 and the
  // wait left 10000; at 31000 it is 0.
  if (since == 0 || seconds == 0) return 0;
  const std::int64_t length = seconds * 1000;
  const std::int64_t elapsed = nowMs - since;
  if (elapsed < 0) return length;  // see settleClock: a time ahead of now counts as now
  return elapsed >= length ? 0 : length - elapsed;
}

// A viewer without an entry gets 0, which leftOf reads as never answered.
std::int64_t viewerSince(const CommandSettings& settings, const std::string& viewer) {
  const std::int64_t* at = settings.viewersAnsweredAtMs.find(viewer);
  return at ? *at : 0;
}

}  // namespace

std::int64_t cooldownLeftMs(const CommandSettings& settings, const std::string& viewer,
                            std::int64_t nowMs) {
  return std::max(leftOf(settings.answeredAtMs, settings.cooldownSeconds, nowMs),
                  leftOf(viewerSince(settings, viewer), settings.userCooldownSeconds, nowMs));
}

bool commandCooldownHolds(const CommandSettings& settings, std::int64_t nowMs) {
  return leftOf(settings.answeredAtMs, settings.cooldownSeconds, nowMs) > 0;
}

std::int64_t cooldownStartMs(const CommandSettings& settings, const std::string& viewer,
                             std::int64_t nowMs) {
  const std::int64_t mine = viewerSince(settings, viewer);
  const bool commandHolds = leftOf(settings.answeredAtMs, settings.cooldownSeconds, nowMs) > 0;
  const bool viewerHolds = leftOf(mine, settings.userCooldownSeconds, nowMs) > 0;
  // When both hold, the later start is returned, whichever of the two ends last.
  if (commandHolds && viewerHolds) return std::max(settings.answeredAtMs, mine);
  if (commandHolds) return settings.answeredAtMs;
  return viewerHolds ? mine : 0;
}

void settleClock(CommandSettings& settings, std::int64_t nowMs) {
  for (std::int64_t* at :
       {&settings.answeredAtMs, &settings.cooldownToldAtMs, &settings.costToldAtMs})
    if (*at > nowMs) *at = nowMs;
  for (OrderedMap<std::int64_t>* times :
       {&settings.viewersAnsweredAtMs, &settings.viewersToldAtMs}) {
    // The viewers are collected first and changed afterwards, so the map is not written to while
    // it is being looped over.
    std::vector<std::string> ahead;
    for (const auto& [viewer, at] : *times)
      if (at > nowMs) ahead.push_back(viewer);
    for (const std::string& viewer : ahead) times->set(viewer, nowMs);
  }
}

bool passesCooldowns(const ChatLine& line, const Settings& settings) {
  return isOperator(settings, line) ||
         (settings.moderatorsSkipCooldowns && isChannelModerator(line));
}

// A "!" anywhere counts, not just in front: "DC" becomes "!dc", while "dc!" stays as it is. Empty
// input gives a bare "!", which isStoredAliasForm refuses.
std::string storedCommandName(std::string_view typed) {
  std::string name = lowerCase(typed);
  if (name.find('!') == std::string::npos) return "!" + name;
  return name;
}

// The exact name wins over the one with "!" added. Nothing is lower-cased here, so a caller's
// capitals must already match the stored name.
std::optional<std::string> storedNameOf(const BotState& state, const std::string& typed) {
  if (state.commands.find(typed)) return typed;
  if (state.commands.find("!" + typed)) return "!" + typed;
  return std::nullopt;
}

bool clashesWithBuiltIn(const Settings& settings, std::string_view name) {
  static constexpr std::string_view kWords[] = {
      "!cmd",      "!command", "!uptime",       "!pepes",    "!help",        "!link",  "!airdrop",
      "!give",     "!gift",    "!basedlottery", "!top",      "!gamble",      "!allin", "!lottery",
      "!giveaway", "!buy",     "!timer",        "!timedmsg", "!timedmessage"};
  const auto clash = [&](std::string_view word) {
    // Tested in both directions: "!giv" lies inside "!give", and "!giveme" holds "!give", so both
    // clash.
    return word.find(name) != std::string_view::npos || name.find(word) != std::string_view::npos;
  };
  if (std::any_of(std::begin(kWords), std::end(kWords), clash)) return true;
  return clash("!" + lowerCase(settings.pointsSystemName));
}

// Compares whole aliases, in the order of the table. The pointer leads to a name inside the
// settings table, so use it before that table is changed.
const std::string* commandOfAlias(const BotState& state, std::string_view alias) {
  for (const auto& [name, settings] : state.custom->settings) {
    if (std::find(settings.aliases.begin(), settings.aliases.end(), alias) !=
        settings.aliases.end())
      return &name;
  }
  return nullptr;
}

void recordAnswer(CommandSettings& settings, const std::string& viewer, std::int64_t nowMs) {
  if (settings.count < std::numeric_limits<std::int64_t>::max()) ++settings.count;
  settings.answeredAtMs = nowMs;
  // Without a cooldown for each viewer their times serve no purpose, so both maps are emptied and
  // this viewer is not recorded.
  if (settings.userCooldownSeconds == 0) {
    settings.viewersAnsweredAtMs.clear();
    settings.viewersToldAtMs.clear();
    return;
  }
  // Expired viewers are gathered before erasing, to keep the loop over the map intact. The current
  // viewer is set after the clean-up, so an old entry of theirs may be dropped and then begins
  // again at `nowMs`.
  std::vector<std::string> expired;
  for (const auto& [key, at] : settings.viewersAnsweredAtMs)
    if (leftOf(at, settings.userCooldownSeconds, nowMs) == 0) expired.push_back(key);
  for (const std::string& key : expired) {
    settings.viewersAnsweredAtMs.erase(key);
    settings.viewersToldAtMs.erase(key);
  }
  settings.viewersAnsweredAtMs.set(viewer, nowMs);
}

}  // namespace sk
