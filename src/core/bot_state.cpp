/*
 * Makes and destroys BotState where both feature states are complete types, as unique_ptr's
 * deleter needs.
 */
#include "core/bot_state.h"

#include "commands/custom_commands_state.h"
#include "timers/timers_state.h"

namespace sk {

BotState::BotState()
    : custom(std::make_unique<CustomCommandsState>()), timers(std::make_unique<TimersState>()) {}

BotState::~BotState() = default;

}  // namespace sk
