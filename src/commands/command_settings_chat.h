#pragma once
// The operator's !cmd set and !cmd show: a custom command's settings from the chat.
//   !cmd set NAME KEY VALUE [KEY VALUE ...]   keys: cooldown, usercooldown (seconds), level
//       (everyone, subscriber, moderator, operator), alias (!other; -!other removes it), cost
//       (points, 0 for none), cooldownanswer (on, off)
//   !cmd show NAME
// NAME is looked up as !cmd del looks it up. A bad key or value answers what was wrong and changes
// nothing; a change is answered with the command's settings and saved.
#include <string>
#include <string_view>

#include "commands/command_settings.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// `rest` is the line after the name, as typed.
void setCommandSettings(BotState& state, const ChatLine& line, Services& services,
                        const std::string& name, std::string_view rest);
void showCommandSettings(BotState& state, const ChatLine& line, Services& services,
                         const std::string& name);

// "!discord: level everyone, cooldown 30 s, user cooldown 0 s, cost 0, cooldown answer off,
// aliases !dc, answered 12 times"
std::string commandSettingsText(const std::string& name, const CommandSettings& settings);

}  // namespace sk
