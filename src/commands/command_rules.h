#pragma once
// Who may use a custom command and when: permission levels by the sender's standing in the
// channel, cooldowns for everyone and for each viewer, and the other names (aliases) a command
// answers to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_settings.h"
#include "config/settings.h"
#include "core/chat_line.h"

namespace sk {

struct BotState;

// The feed's room role Owner or Moderator.
bool isChannelModerator(const ChatLine& line);

// Whether the sender reaches the level: a subscriber level lets subscribers, moderators and
// operators in; a moderator level moderators and operators; operator only the opList.
bool meetsLevel(CommandLevel level, const ChatLine& line, const Settings& settings);

// Milliseconds of cooldown the viewer still has to wait (0: none), the longer of the command's
// own and the viewer's. A clock set back never makes a wait longer than the cooldown.
std::int64_t cooldownLeftMs(const CommandSettings& settings, const std::string& viewer,
                            std::int64_t nowMs);

// Whether the command's own cooldown (the one for everyone) holds now.
bool commandCooldownHolds(const CommandSettings& settings, std::int64_t nowMs);

// When the cooldown that holds the viewer back began (0 when none holds).
std::int64_t cooldownStartMs(const CommandSettings& settings, const std::string& viewer,
                             std::int64_t nowMs);

// Brings times ahead of `nowMs` back to it. A clock set back (or a hand-edited file) would
// otherwise leave a cooldown that began "tomorrow" holding until tomorrow; counted from now it
// holds for its own length, once.
void settleClock(CommandSettings& settings, std::int64_t nowMs);

// An operator passes every cooldown; a moderator too when the streamer says so.
bool passesCooldowns(const ChatLine& line, const Settings& settings);

// A command name as stored: lower-cased, with a "!" in front when it holds none.
std::string storedCommandName(std::string_view typed);

// The stored name that `typed` names: as typed, or with a "!" in front (as !cmd del finds it).
std::optional<std::string> storedNameOf(const BotState& state, const std::string& typed);

// Whether `name` is one of the bot's own command words (or the balance command, "!" and the
// points' name), or a part of one, or holds one: as chat matches names anywhere in a line, such
// an alias would answer beside the bot's own command, or on every line that uses it ("!g" on
// every "!gift").
bool clashesWithBuiltIn(const Settings& settings, std::string_view name);

// The stored command that owns this alias, or nullptr.
const std::string* commandOfAlias(const BotState& state, std::string_view alias);

// Records an answer: count (which stops at its largest value rather than overflow), the command's
// and the viewer's last answer (and, the viewer's cooldown having begun afresh, forgets when they
// were told of the last one); viewers whose cooldown has long run out are forgotten, so the file
// does not grow with every viewer ever seen.
void recordAnswer(CommandSettings& settings, const std::string& viewer, std::int64_t nowMs);

}  // namespace sk
