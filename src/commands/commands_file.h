#pragma once
// commands.txt: the custom commands, name to answer, as one flat JSON object
// (store/flat_table_file.h).
#include <string>

#include "core/state_file_kind.h"

namespace sk {

extern const StateFileKind kCommandsFile;

// The file's text for the state's commands (tests).
std::string commandsJson(const BotState& state);

}  // namespace sk
