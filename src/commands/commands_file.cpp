/*
 * Binds commands.txt to BotState::commands: the shared flat-table helpers read and write that one
 * member, the reset empties it, and commandsJson renders the same table as text.
 */
#include "commands/commands_file.h"

#include "core/flat_state_file.h"

namespace sk {

const StateFileKind kCommandsFile{
    "commands.txt",
    "the custom commands and their answers",
    "Commands loaded!",
    "Could not find existing commands",
    "Could not save commands",
    readFlatMember<&BotState::commands>,
    [](BotState& state) { state.commands.clear(); },
    "an empty command table",
    writeFlatMember<&BotState::commands>,
};

std::string commandsJson(const BotState& state) {
  return flatTableJson(state.commands);
}

}  // namespace sk
