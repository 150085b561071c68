#pragma once
// Mistakes a streamer makes in config.ini that the reading itself lets through: the example's
// placeholders left in (the bot would go live with a key that is not theirs, or with operators
// anyone could register), and values that read as something other than what was surely meant (a
// switch written True or with a comment behind it is off, an operator written with capitals never
// matches, quotes become part of the value, a negative number takes points away).
#include <optional>
#include <string>
#include <vector>

#include "config/ini_file.h"

namespace sk {

// "key in [section]" for each key that still holds the placeholder of config.example.ini, among
// the keys that the file's switches call for, then "opList in [variables]: NAME" for each of the
// example's operators still listed. Empty when there is none.
std::vector<std::string> placeholderKeys(const IniFile& ini);

// One line for each value that is surely a mistake, saying what was read and what to write. A
// secret's value never appears in it.
std::vector<std::string> configWarnings(const IniFile& ini);

// When the key is missing but its section holds it spelled the way a streamer would expect (the
// Twitter token secret is read as accessTokenSecet), the line that names the spelling the bot
// reads; nullopt otherwise. Never the value.
std::optional<std::string> respelledKeyHint(const IniFile& ini, const std::string& section,
                                            const std::string& key);

// What to tell a streamer whose config.ini could not be read: where it was looked for, why it
// could not be read, and what to do.
std::string missingConfigAdvice(const std::string& path, const std::string& reason);

}  // namespace sk
