#pragma once
// Operator-defined text commands (!cmd / !command), their answers, and the fixed !pepes and !help
// answers. Rows 1, 2, 4 and 5 of the dispatch table.
#include <string>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

// Adds or deletes a stored command; the line holds "!cmd" or "!command". Throws CommandFailure on
// a line too short to name an action and a command; a failed confirmation post propagates.
void handleCommandEdit(BotState& state, const ChatLine& line, Services& services);

// True when the lower-cased line holds the lower-cased name of any stored command.
bool holdsStoredCommand(const BotState& state, const ChatLine& line);
// Answers every stored command the line holds, in table order, addressed to the sender.
void answerStoredCommands(BotState& state, const ChatLine& line, Services& services);

void answerPepes(BotState& state, const ChatLine& line, Services& services);
void answerHelp(BotState& state, const ChatLine& line, Services& services);

// The !help text for the current table.
std::string helpText(const BotState& state);

}  // namespace sk
