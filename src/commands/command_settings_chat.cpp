/*
 * Carries out the operator's change or display of one command's settings. A change is made on a
 * copy, pair by pair through applySetting, and the copy replaces the stored entry only when every
 * pair was accepted; then the reply is sent and the save requested. Display reads the entry, or
 * the defaults when there is none, and both replies use commandSettingsText.
 */
#include "commands/command_settings_chat.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/command_rules.h"
#include "commands/command_settings_file.h"
#include "commands/command_text.h"
#include "commands/custom_commands_state.h"
#include "core/bot_state.h"
#include "util/text.h"

namespace sk {
namespace {

// Text that is no whole number, a negative number and one above `most` all give nullopt, so the
// caller has a single failure to report.
std::optional<std::int64_t> wholeFrom(std::string_view text, std::int64_t most) {
  const auto n = parseWholeNumber(text);
  if (!n || *n < 0 || *n > most) return std::nullopt;
  return n;
}

// Applies one KEY VALUE pair to `settings`; the reason when it cannot.
std::optional<std::string> applySetting(const BotState& state, const std::string& command,
                                        CommandSettings& settings, const std::string& key,
                                        std::string_view value) {
  if (key == "cooldown" || key == "usercooldown") {
    const auto seconds = wholeFrom(value, kLongestCooldownSeconds);
    // The 604800 in this text is kLongestCooldownSeconds written out (7 * 24 * 3600); change the
    // two together.
    if (!seconds) return key + " must be a whole number of seconds from 0 to 604800";
    (key == "cooldown" ? settings.cooldownSeconds : settings.userCooldownSeconds) = *seconds;
    return std::nullopt;
  }
  if (key == "level") {
    const auto level = commandLevelNamed(lowerCase(value));
    if (!level) return std::string("level must be everyone, subscriber, moderator or operator");
    settings.level = *level;
    return std::nullopt;
  }
  if (key == "cost") {
    const auto cost = wholeFrom(value, std::numeric_limits<std::int64_t>::max());
    if (!cost) return std::string("cost must be a whole number of points, 0 for none");
    settings.cost = *cost;
    return std::nullopt;
  }
  if (key == "cooldownanswer") {
    const std::string word = lowerCase(value);
    if (word != "on" && word != "off") return std::string("cooldownanswer must be on or off");
    settings.cooldownAnswer = word == "on";
    return std::nullopt;
  }
  if (key == "alias") {
    // A leading "-" asks for removal and is cut off before the name is normalised, so "-!dc" and
    // "-dc" both remove "!dc".
    const bool remove = !value.empty() && value.front() == '-';
    const std::string alias = storedCommandName(remove ? value.substr(1) : value);
    auto& aliases = settings.aliases;
    const auto found = std::find(aliases.begin(), aliases.end(), alias);
    if (remove) {
      if (found == aliases.end()) return alias + " is not an alias of " + command;
      aliases.erase(found);
      return std::nullopt;
    }
    if (!isStoredAliasForm(alias)) return std::string("alias must be a name such as !dc");
    // An alias the command already has is accepted without adding it twice. This comes before the
    // checks for clashes, so repeating it is no error.
    if (found != aliases.end()) return std::nullopt;
    if (clashesWithBuiltIn(state.settings, alias))
      return alias + " is, or is part of, one of the bot's own commands";
    // The owner is looked up in the stored settings, not in the copy being edited. With "alias
    // -!dc alias !dc" the copy has lost "!dc" while the stored entry still owns it; comparing the
    // owner with `command` lets the alias be added back. The name of a stored command is refused,
    // this command's own included.
    const std::string* owner = commandOfAlias(state, alias);
    if (state.commands.find(alias) || (owner && *owner != command))
      return alias + " already answers as a command";
    aliases.push_back(alias);
    return std::nullopt;
  }
  return "Unknown setting " + key +
         ": use cooldown, usercooldown, level, alias, cost or cooldownanswer";
}

}  // namespace

std::string commandSettingsText(const std::string& name, const CommandSettings& settings) {
  std::string text = name + ": level " + commandLevelName(settings.level) + ", cooldown " +
                     wholeNumberText(settings.cooldownSeconds) + " s, user cooldown " +
                     wholeNumberText(settings.userCooldownSeconds) + " s, cost " +
                     wholeNumberText(settings.cost) + ", cooldown answer " +
                     (settings.cooldownAnswer ? "on" : "off") + ", aliases ";
  if (settings.aliases.empty()) text += "none";
  // The space goes before each alias but the first, giving "aliases !dc !chat" with none left over
  // before the comma.
  for (std::size_t i = 0; i < settings.aliases.size(); ++i)
    text += (i == 0 ? "" : " ") + settings.aliases[i];
  return text + ", answered " + wholeNumberText(settings.count) +
         (settings.count == 1 ? " time" : " times");
}

void setCommandSettings(BotState& state, const ChatLine& line, Services& services,
                        const std::string& name, std::string_view rest) {
  const auto stored = storedNameOf(state, name);
  if (!stored) {
    services.chat.sendMessage(addressed(line, "Could not find a command by that name"));
    return;
  }
  if (state.custom->settingsUnreadable) {
    // A save would replace the file the streamer has to mend.
    services.chat.sendMessage(addressed(
        line,
        "commandSettings.txt could not be read: mend it and restart the bot to change settings"));
    return;
  }
  const std::vector<std::string_view> words = splitWords(rest);
  // Pairs need an even number of words: "cooldown 30 level" has three and is refused before
  // anything is applied. A value therefore cannot contain a space.
  if (words.empty() || words.size() % 2 != 0) {
    services.chat.sendMessage(
        addressed(line,
                  "Write !cmd set NAME followed by pairs of a setting and its value: cooldown, "
                  "usercooldown, level, alias, cost, cooldownanswer"));
    return;
  }
  // Starting from the existing entry keeps the count, the answer times and the settings the line
  // does not mention. A command without an entry starts from the defaults.
  const CommandSettings* existing = state.custom->settings.find(*stored);
  CommandSettings changed = existing ? *existing : CommandSettings{};
  for (std::size_t i = 0; i < words.size(); i += 2) {
    // Pairs apply from left to right, so "cooldown 30 cooldown 60" ends at 60. The first bad one
    // returns with the copy discarded: "cooldown 30 level boss" leaves the old cooldown in place.
    if (auto wrong = applySetting(state, *stored, changed, lowerCase(words[i]), words[i + 1])) {
      services.chat.sendMessage(addressed(line, *wrong));
      return;
    }
  }
  {
    // writeSettingsOfCommands takes the same lock while it reads the table, so it sees the entry
    // either before or after this change. The block ends before files.save, so that the lock is
    // not held when the save is requested.
    std::scoped_lock lock(state.custom->settingsLock);
    state.custom->settings.set(*stored, changed);
  }
  // The pointer is tested before mayBeCut reads the answer, and the note is added only while
  // placeholders are switched on.
  const std::string* answer = state.commands.find(*stored);
  const bool cut = state.settings.commandPlaceholders && answer && mayBeCut(*answer);
  services.chat.sendMessage(
      addressed(line, "Set " + commandSettingsText(*stored, changed) + (cut ? cutNote() : "")));
  services.files.save(kCommandSettingsFile, state);
}

void showCommandSettings(BotState& state, const ChatLine& line, Services& services,
                         const std::string& name) {
  const auto stored = storedNameOf(state, name);
  if (!stored) {
    services.chat.sendMessage(addressed(line, "Could not find a command by that name"));
    return;
  }
  // Showing a command adds no entry to the table; the defaults are a temporary used for this
  // reply.
  const CommandSettings* settings = state.custom->settings.find(*stored);
  services.chat.sendMessage(
      addressed(line, commandSettingsText(*stored, settings ? *settings : CommandSettings{})));
}

}  // namespace sk
