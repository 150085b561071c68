#pragma once
// giveaway.txt: {"giveaway": 1|0|true|false, "ticketPrice": N, "giveawayEntered": [names]}; a
// "giveaway" other than 1 (or true) is a giveaway not running.
#include <cstdint>
#include <string>
#include <vector>

#include "core/state_file_kind.h"

namespace sk {

struct GiveawayFile {
  bool running = false;
  std::int64_t ticketPrice = 0;
  std::vector<std::string> entered;
};

bool readGiveawayFile(const std::string& text, GiveawayFile& out, std::string& problem);

extern const StateFileKind kGiveawayFile;

// The file's text for the state's giveaway.
std::string giveawayJson(const BotState& state);

}  // namespace sk
