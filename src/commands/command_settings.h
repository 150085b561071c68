#pragma once
// The settings a streamer gives a custom command beside its answer (commandSettings.txt): who may
// use it, its cooldowns, its other names, its cost in points, and what it has done so far (how
// often it answered, when). A command without an entry behaves as it always has.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/ordered_map.h"

namespace sk {

// The longest cooldown, in seconds, that chat or the file may set: a week, longer than any stream,
// short enough that its milliseconds stay far from overflow.
inline constexpr std::int64_t kLongestCooldownSeconds = 7 * 24 * 3600;

// An alias as stored: lower-case, holding a "!", and more than the "!" alone. An empty alias
// would be held by every chat line.
bool isStoredAliasForm(std::string_view alias);

// Who may use a command; each level includes the ones above it.
enum class CommandLevel { everyone, subscriber, moderator, operator_ };
const char* commandLevelName(CommandLevel level);
std::optional<CommandLevel> commandLevelNamed(std::string_view name);

struct CommandSettings {
  CommandLevel level = CommandLevel::everyone;
  std::int64_t cooldownSeconds = 0;              // for everyone, from its last answer
  std::int64_t userCooldownSeconds = 0;          // for each viewer, from their last answer
  std::vector<std::string> aliases;              // other names ("!dc"), sharing cooldowns and count
  std::int64_t cost = 0;                         // points taken when it answers (points system on)
  bool cooldownAnswer = false;                   // on cooldown: one short answer instead of silence
  std::int64_t count = 0;                        // how often it answered
  std::int64_t answeredAtMs = 0;                 // wall clock of its last answer; 0: never
  OrderedMap<std::int64_t> viewersAnsweredAtMs;  // viewer key -> wall clock of their last answer

  // Not kept: when each viewer was last told their own cooldown holds; when anyone was last told
  // the command's cooldown holds, or that their points do not reach its cost. A crowd asking at
  // once gets one such answer, not one each.
  OrderedMap<std::int64_t> viewersToldAtMs;
  std::int64_t cooldownToldAtMs = 0;
  std::int64_t costToldAtMs = 0;

  // Nothing set and nothing done: the entry can go.
  bool isDefault() const;
};

using CommandSettingsTable = OrderedMap<CommandSettings>;

}  // namespace sk
