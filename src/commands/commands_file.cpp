#include "commands/commands_file.h"

#include "core/bot_state.h"
#include "store/flat_table_file.h"

namespace sk {

namespace {

bool readCommands(const std::string& text, BotState& state, std::string& problem) {
  OrderedMap<std::string> table;
  if (!readTextTable(text, table, problem)) return false;
  state.commands = std::move(table);
  return true;
}

}  // namespace

const StateFileKind kCommandsFile{
    "commands.txt",
    "the custom commands and their answers",
    "Commands loaded!",
    "Could not find existing commands",
    "Could not save commands",
    readCommands,
    [](BotState& state) { state.commands.clear(); },
    "an empty command table",
    [](WritableFile& file, const BotState& state) { return writeFlatTable(file, state.commands); },
};

std::string commandsJson(const BotState& state) {
  return flatTableJson(state.commands);
}

}  // namespace sk
