#pragma once
// timers.txt: {"timers": [{"name": "discord", "minutes": 15, "minLines": 5, "on": true, "texts":
// ["..."], "next": 0}, ...]}: name, minutes and texts are needed; minLines (0), on (true) and next
// (0) may be left out. A name is one word, lower-case and not used by an earlier timer; next past
// the last text starts the rotation over. The timers' counts start from nothing.
#include <string>
#include <vector>

#include "core/state_file_kind.h"
#include "timers/timers_state.h"

namespace sk {

bool readTimersFile(const std::string& text, std::vector<Timer>& out, std::string& problem);

// The file's text for these timers.
std::string timersJson(const std::vector<Timer>& timers);

// Loaded at start-up only, before the timers' worker runs; saved under the timers' lock.
extern const StateFileKind kTimersFile;

}  // namespace sk
