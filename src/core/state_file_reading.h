#pragma once
// Reading the state files' JSON into tables. A text that does not fit leaves the table as it was
// and says what is wrong and where, for a streamer who edited the file by hand: nlohmann/json's
// own message for broken JSON ("line 1, column 8: syntax error while parsing object - ..."), or
// the place of the value of the wrong kind ("line 3, column 9: the value of \"amy\" must be a
// whole number"). Lines and columns count from 1; a column counts bytes, as the parser's do.
#include <cstdint>
#include <string>
#include <vector>

#include "core/bot_state.h"
#include "core/command_settings.h"
#include "util/ordered_map.h"

namespace sk {

// One JSON object of flat members: name to whole number (the ledger) or to text (the commands,
// the account links). Members keep the file's order; a later duplicate replaces the value.
bool readWholeNumberTable(const std::string& text, OrderedMap<std::int64_t>& table,
                          std::string& problem);
bool readTextTable(const std::string& text, OrderedMap<std::string>& table, std::string& problem);

struct GiveawayFile {
  bool running = false;
  std::int64_t ticketPrice = 0;
  std::vector<std::string> entered;
};

// {"giveaway": 1|0|true|false, "ticketPrice": N, "giveawayEntered": [names]}; a "giveaway" other
// than 1 (or true) is a giveaway not running.
bool readGiveawayFile(const std::string& text, GiveawayFile& out, std::string& problem);

// commandSettings.txt: {"!name": {"level": "moderator", "cooldown": 30, ...}, ...}; every member
// of a command is optional, counts are whole numbers of 0 or more.
bool readCommandSettings(const std::string& text, CommandSettingsTable& out, std::string& problem);

// {"timers": [{"name": "discord", "minutes": 15, "minLines": 5, "on": true, "texts": ["..."],
// "next": 0}, ...]}: name, minutes and texts are needed; minLines (0), on (true) and next (0) may
// be left out. A name is one word, lower-case and not used by an earlier timer; next past the last
// text starts the rotation over. The timers' counts start from nothing.
bool readTimersFile(const std::string& text, std::vector<Timer>& out, std::string& problem);

}  // namespace sk
