#pragma once
// Operator-defined text commands (!cmd / !command), their answers, and the fixed !pepes and !help
// answers. Rows 1, 2, 4 and 5 of the dispatch table.
#include <cstdint>
#include <string>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// Adds or deletes a stored command; the line holds "!cmd" or "!command". Throws CommandFailure on
// a line too short to name an action and a command; a failed confirmation post propagates.
void handleCommandEdit(BotState& state, const ChatLine& line, Services& services);

// True when the lower-cased line holds the lower-cased name of any stored command.
bool holdsStoredCommand(const BotState& state, const ChatLine& line);
// Answers every stored command the line holds, in table order, addressed to the sender.
void answerStoredCommands(BotState& state, const ChatLine& line, Services& services);

// What an answer of the command `name` to `viewer` (a user key) costs and counts once the service
// took it: the cost taken under ledgerLock (points.txt saved), the count and the cooldowns from
// `answeredAtMs` (commandSettings.txt saved). On the loop's thread.
void onAnswerDelivered(BotState& state, StateFiles& files, const std::string& name,
                       const std::string& viewer, std::int64_t cost, std::int64_t answeredAtMs);

void answerPepes(BotState& state, const ChatLine& line, Services& services);
void answerHelp(BotState& state, const ChatLine& line, Services& services);

// The !help text for the current table.
std::string helpText(const BotState& state);

}  // namespace sk
