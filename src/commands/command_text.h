#pragma once
// A custom command's answer with its $(name) placeholders filled for one use: $(user) the sender,
// $(touser) the first word after the command without a leading "@" (the sender when none),
// $(1)...$(9) the words after the command, $(query) the rest of the line after it, $(count) the
// uses including this one, $(random A-B) a whole number from A to B, $(uptime) the stream's uptime
// as !uptime words it, $(points) the sender's balance, $(pointsname) the points' name. What a
// viewer typed goes in as text: the answer is filled in one pass, so a "$(...)" in it stays as
// typed. Unknown placeholders are posted as written.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

// `calledAs` is the name (or alias) the line holds. Reads the playlists only for $(uptime) and
// takes ledgerLock only for $(points).
std::string commandAnswerText(BotState& state, const ChatLine& line, std::string_view calledAs,
                              std::string_view answer, std::int64_t count, Services& services);

}  // namespace sk
