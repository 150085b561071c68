#pragma once
// commandSettings.txt: {"!name": {"level": "moderator", "cooldown": 30, ...}, ...}; every member
// of a command is optional, counts are whole numbers of 0 or more. Entries with nothing set and
// nothing done are left out.
#include <string>

#include "commands/command_settings.h"
#include "core/state_file_kind.h"

namespace sk {

bool readCommandSettings(const std::string& text, CommandSettingsTable& out, std::string& problem);

std::string commandSettingsJson(const CommandSettingsTable& table);

// Saved from the loop's thread and, a second at a time, from the state files' own thread
// (StateFiles::saveSoon): its write reads the table under the settings' lock. A file that is
// there but cannot be read holds the run back (custom commands answer only operators) rather than
// let every command answer everyone for free.
extern const StateFileKind kCommandSettingsFile;

}  // namespace sk
