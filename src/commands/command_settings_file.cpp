/*
 * Converts the settings of all custom commands between memory and JSON, and describes their file
 * in kCommandSettingsFile. Reading checks each member's kind and range and builds a separate
 * table, which replaces the old one only when the whole text is good. Writing turns the table into
 * text under settingsLock and appends it to the file after letting go. The member names must stay
 * the same in readOneCommand and commandSettingsJson, or saved values would not come back.
 */
#include "commands/command_settings_file.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/custom_commands_state.h"
#include "core/bot_state.h"
#include "store/json_places.h"
#include "util/json_text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

// Accepts only JSON integers from 0 up to the largest std::int64_t: 30 passes, while 30.0, "30"
// and -1 do not.
std::optional<std::int64_t> countIn(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The JSON library keeps large positive integers as unsigned, so the upper limit is tested in
  // that type, before the conversion to a signed one.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  const auto n = value.get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return n;
}

// Reads one command's settings; false (with what is wrong) for a member of the wrong kind.
bool readOneCommand(const Json& from, CommandSettings& to, std::string& wrong) {
  // Each JSON member is paired with the field it fills, so one loop checks them all. A new number
  // needs a row here, a line in commandSettingsJson and a place in CommandSettings::isDefault.
  const std::pair<const char*, std::int64_t CommandSettings::*> counts[] = {
      {"cooldown", &CommandSettings::cooldownSeconds},
      {"userCooldown", &CommandSettings::userCooldownSeconds},
      {"cost", &CommandSettings::cost},
      {"count", &CommandSettings::count},
      {"answeredAt", &CommandSettings::answeredAtMs},
  };
  for (const auto& [member, field] : counts) {
    // A missing member is no error: the field keeps the default that CommandSettings gives it.
    if (!from.contains(member)) continue;
    const auto n = countIn(from[member]);
    if (!n) {
      wrong = std::string("\"") + member + "\" must be a whole number of 0 or more";
      return false;
    }
    // Only the two cooldowns have the one-week limit, the same as in chat; 604801 is refused here.
    // The other numbers are bounded by countIn alone.
    const bool isCooldown = field == &CommandSettings::cooldownSeconds ||
                            field == &CommandSettings::userCooldownSeconds;
    if (isCooldown && *n > kLongestCooldownSeconds) {
      wrong = std::string("\"") + member + "\" must be a whole number of seconds from 0 to " +
              std::to_string(kLongestCooldownSeconds);
      return false;
    }
    to.*field = *n;
  }
  if (from.contains("level")) {
    const Json& level = from["level"];
    // Anything but a string counts as an unknown level. The name must be in lower case: chat
    // lower-cases what is typed, but "Moderator" in the file is refused.
    const auto named =
        level.is_string() ? commandLevelNamed(level.get<std::string>()) : std::nullopt;
    if (!named) {
      wrong = "\"level\" must be \"everyone\", \"subscriber\", \"moderator\" or \"operator\"";
      return false;
    }
    to.level = *named;
  }
  if (from.contains("cooldownAnswer")) {
    if (!from["cooldownAnswer"].is_boolean()) {
      wrong = "\"cooldownAnswer\" must be true or false";
      return false;
    }
    to.cooldownAnswer = from["cooldownAnswer"].get<bool>();
  }
  if (from.contains("aliases")) {
    const Json& aliases = from["aliases"];
    if (!aliases.is_array()) {
      wrong = "\"aliases\" must be a list of names in quotes";
      return false;
    }
    for (const Json& alias : aliases) {
      if (!alias.is_string()) {
        wrong = "\"aliases\" must be a list of names in quotes";
        return false;
      }
      // The alias is checked, not corrected: "!DC" or "dc" makes the read fail. Aliases before it
      // are already in `to` by then, which does no harm because the caller discards `to` on
      // failure.
      if (!isStoredAliasForm(alias.get<std::string>())) {
        wrong = "\"aliases\" must hold lower-case names with a \"!\", such as \"!dc\"";
        return false;
      }
      to.aliases.push_back(alias.get<std::string>());
    }
  }
  if (from.contains("viewersAnsweredAt")) {
    const Json& viewers = from["viewersAnsweredAt"];
    if (!viewers.is_object()) {
      wrong = "\"viewersAnsweredAt\" must be an object of names and whole numbers";
      return false;
    }
    for (const auto& [viewer, at] : viewers.items()) {
      // The times follow the same rule as the counts, so one bad time fails the whole entry.
      const auto n = countIn(at);
      if (!n) {
        wrong = "\"viewersAnsweredAt\" must be an object of names and whole numbers";
        return false;
      }
      to.viewersAnsweredAtMs.set(viewer, *n);
    }
  }
  return true;
}

// The state's settings are replaced only after a successful read; on failure they stay as they
// were and `problem` says why.
bool readSettingsOfCommands(const std::string& text, BotState& state, std::string& problem) {
  CommandSettingsTable table;
  if (!readCommandSettings(text, table, problem)) return false;
  state.custom->settings = std::move(table);
  return true;
}

FileStatus writeSettingsOfCommands(WritableFile& file, const BotState& state) {
  std::string text;
  {
    // The lock covers only the building of the text. The write to the file comes after it, so a
    // slow disk does not hold up setCommandSettings, which needs the same lock.
    std::scoped_lock lock(state.custom->settingsLock);
    text = commandSettingsJson(state.custom->settings);
  }
  return file.append(text);
}

}  // namespace

bool readCommandSettings(const std::string& text, CommandSettingsTable& out, std::string& problem) {
  Json doc;
  if (!parseObject(text, doc, problem)) return false;
  CommandSettingsTable table;
  for (const auto& [name, settings] : doc.items()) {
    // This text serves an entry that is not an object, where readOneCommand is not called. When
    // that function does fail, it puts its own reason in place of this one.
    std::string wrong = "must be an object of settings";
    CommandSettings read;
    if (!settings.is_object() || !readOneCommand(settings, read, wrong)) {
      problem = printable("the settings of " + shownName(name) + ": " + wrong);
      return false;
    }
    table.set(name, std::move(read));
  }
  // Reached only when every entry was read, so `out` never holds part of a file.
  out = std::move(table);
  return true;
}

std::string commandSettingsJson(const CommandSettingsTable& table) {
  JsonWriter json;
  json.beginObject();
  for (const auto& [name, s] : table) {
    // A skipped entry loses nothing, since a command without one gets the same defaults. A command
    // with no settings that has answered once is still written, because its count is 1.
    if (s.isDefault()) continue;
    json.key(name).beginObject();
    json.key("level").value(commandLevelName(s.level));
    json.key("cooldown").value(s.cooldownSeconds);
    json.key("userCooldown").value(s.userCooldownSeconds);
    json.key("aliases").beginArray();
    for (const std::string& alias : s.aliases) json.value(alias);
    json.endArray();
    json.key("cost").value(s.cost);
    json.key("cooldownAnswer").value(s.cooldownAnswer);
    json.key("count").value(s.count);
    json.key("answeredAt").value(s.answeredAtMs);
    json.key("viewersAnsweredAt").beginObject();
    for (const auto& [viewer, at] : s.viewersAnsweredAtMs) json.key(viewer).value(at);
    json.endObject();
    json.endObject();
  }
  json.endObject();
  return json.take();
}

// The initialisers go by position, so their order must follow StateFileKind. The last function
// sets the flag that makes setCommandSettings refuse changes, which keeps that command from saving
// over a file that could not be read.
const StateFileKind kCommandSettingsFile{
    "commandSettings.txt",
    "what the streamer set for custom commands: levels, cooldowns, aliases, costs, counts",
    "Command settings loaded!",
    "Could not read command settings",
    "Could not save command settings",
    readSettingsOfCommands,
    [](BotState& state) { state.custom->settings.clear(); },
    "custom commands that answer only operators (the file left as it is)",
    writeSettingsOfCommands,
    true,
    // Without its settings a moderator-only or paid command would answer everyone for free.
    [](BotState& state) { state.custom->settingsUnreadable = true; },
};

}  // namespace sk
