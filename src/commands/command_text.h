#pragma once
// A custom command's answer with its $(name) placeholders filled for one use: $(user) the sender,
// $(touser) the first word after the command without a leading "@" (the sender when none),
// $(1)...$(9) the words after the command, $(query) the rest of the line after it, $(count) the
// uses including this one, $(random A-B) a whole number from A to B, $(uptime) the stream's uptime
// as !uptime words it, $(points) the sender's balance, $(pointsname) the points' name. What a
// viewer typed goes in as text: the answer is filled in one pass, so a "$(...)" in it stays as
// typed. Unknown placeholders are posted as written.
// Each placeholder (a name with its argument) is worked out once per answer, however often it
// stands there, and $(uptime) at most once per kUptimeKeptMs for every answer (a request to the
// playlist server, on the loop's thread). Filled, an answer is cut at kLongestFilledAnswer bytes,
// or at its own length as written when that is longer: a viewer's words repeated by the answer
// never make it longer than that.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

inline constexpr std::size_t kLongestFilledAnswer = 400;
inline constexpr std::int64_t kUptimeKeptMs = 30'000;

// Whether an answer, filled, may pass kLongestFilledAnswer and be cut: it holds a placeholder of
// a viewer's words ($(query), $(touser), $(1)...$(9)), or is longer already with one. The note
// that !cmd add and !cmd set give such a command.
bool mayBeCut(std::string_view answer);
std::string cutNote();

// `calledAs` is the name (or alias) the line holds. Reads the playlists only for $(uptime) and
// takes ledgerLock only for $(points).
std::string commandAnswerText(BotState& state, const ChatLine& line, std::string_view calledAs,
                              std::string_view answer, std::int64_t count, Services& services);

}  // namespace sk
