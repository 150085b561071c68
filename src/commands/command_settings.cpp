/*
 * Translates permission levels to and from their names, checks the form of an alias, and tells
 * whether an entry holds anything worth keeping. Chat and the settings file share these rules.
 */
#include "commands/command_settings.h"

#include "util/json_text.h"

namespace sk {

const char* commandLevelName(CommandLevel level) {
  switch (level) {
    case CommandLevel::everyone:
      return "everyone";
    case CommandLevel::subscriber:
      return "subscriber";
    case CommandLevel::moderator:
      return "moderator";
    case CommandLevel::operator_:
      return "operator";
  }
  return "everyone";
}

// Compares with commandLevelName's own words, so both directions share one spelling; capitals do
// not match.
std::optional<CommandLevel> commandLevelNamed(std::string_view name) {
  for (CommandLevel level : {CommandLevel::everyone, CommandLevel::subscriber,
                             CommandLevel::moderator, CommandLevel::operator_})
    if (name == commandLevelName(level)) return level;
  return std::nullopt;
}

bool isStoredAliasForm(std::string_view alias) {
  if (alias.size() < 2 || alias.find('!') == std::string_view::npos) return false;
  for (char c : alias)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// The three "told" fields are left out because they are not saved; a new saved field belongs in
// this test, or its value could be dropped on saving.
bool CommandSettings::isDefault() const {
  return level == CommandLevel::everyone && cooldownSeconds == 0 && userCooldownSeconds == 0 &&
         aliases.empty() && cost == 0 && !cooldownAnswer && count == 0 && answeredAtMs == 0 &&
         viewersAnsweredAtMs.empty();
}

}  // namespace sk
