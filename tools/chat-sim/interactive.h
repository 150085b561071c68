// The console mode: type chat lines and gifts, watch the bot's answers.
#pragma once

#include "sim.h"

namespace sim {

// Reads commands from standard input until /quit or end of input, then ends the process.
[[noreturn]] void runInteractive(Sim& sim);

}  // namespace sim
