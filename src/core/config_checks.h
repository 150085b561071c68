#pragma once
// Mistakes a streamer makes in config.ini that the reading itself lets through: the example's
// placeholders left in (the bot would go live with a key that is not theirs), and values that
// read as something other than what was surely meant (a switch written True is off, an operator
// written with capitals never matches, quotes become part of the value).
#include <string>
#include <vector>

#include "core/ini_file.h"

namespace sk {

// "[section] key" for each key that still holds the placeholder of config.example.ini, among the
// keys that the file's switches call for. Empty when there is none.
std::vector<std::string> placeholderKeys(const IniFile& ini);

// One line for each value that is surely a mistake, saying what was read and what to write. A
// secret's value never appears in it.
std::vector<std::string> configWarnings(const IniFile& ini);

// What to tell a streamer whose config.ini could not be read: where it was looked for, why it
// could not be read, and what to do.
std::string missingConfigAdvice(const std::string& path, const std::string& reason);

}  // namespace sk
