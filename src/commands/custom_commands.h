#pragma once
// Operator-defined text commands (!cmd / !command), their answers, and the fixed !pepes and !help
// answers: rows 1, 2, 4 and 5 of the dispatch table (app/dispatch_table.cpp). A command's settings
// are set and shown by command_settings_chat (!cmd set, !cmd show); who may use it and when by
// command_rules (levels, cooldowns, aliases); its answer is filled by command_text (placeholders).
#include <cstdint>
#include <string>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// An operator's "!cmd" or "!command": add NAME ANSWER, delete (or del) NAME, set NAME SETTING
// VALUE..., show NAME; any other action does nothing. Anyone else is answered "You are not an
// OP!". An add or delete saves commands.txt (a delete also commandSettings.txt when the command
// had settings). Throws CommandFailure on a line too short to name an action and a command, or an
// add without an answer; a failed confirmation post propagates.
void handleCommandEdit(BotState& state, const ChatLine& line, Services& services);

// True when the lower-cased line holds the lower-cased name, or an alias, of any stored command.
bool holdsStoredCommand(const BotState& state, const ChatLine& line);
// Answers every stored command the line holds by its name or an alias, in table order, addressed
// to the sender, its placeholders filled unless [commands] placeholders = false, when the
// command's level, cooldowns and cost let the sender have it (otherwise, where its settings say
// so, a short answer tells of the cooldown or of the points that do not reach). While
// commandSettings.txt is unreadable only operators are answered. Each answer is sent tracked: its
// cooldowns hold while it waits, onAnswerDelivered runs once the service took it, and an answer
// not taken lets its cooldowns go and costs nothing. A failed post propagates.
void answerStoredCommands(BotState& state, const ChatLine& line, Services& services);

// What an answer of the command `name` to `viewer` (a user key) costs and counts once the service
// took it: the cost taken under ledgerLock (points.txt saved), then, unless the command was
// deleted meanwhile, the count and the cooldowns from `answeredAtMs` under commandSettingsLock,
// commandSettings.txt saved soon by StateFiles' writer thread (saveCommandSettingsSoon), never on
// this one. On the loop's thread.
void onAnswerDelivered(BotState& state, StateFiles& files, const std::string& name,
                       const std::string& viewer, std::int64_t cost, std::int64_t answeredAtMs);

// Posts the pepes page's address ([endpoints] pepesPageUrl).
void answerPepes(BotState& state, const ChatLine& line, Services& services);
// Posts helpText.
void answerHelp(BotState& state, const ChatLine& line, Services& services);

// The !help text for the stored commands: "Commands are: !pepes, !uptime, " and their names joined
// by ", ", any [, ] and ' left out.
std::string helpText(const BotState& state);

}  // namespace sk
