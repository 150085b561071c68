#pragma once
// The dispatch table: data, in the order in which handlers are offered the current line.
#include <functional>
#include <string>
#include <vector>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

enum class Gate { None, Points, Tokens };

using LineTest = std::function<bool(const BotState&, const ChatLine&)>;
using Handler = std::function<void(BotState&, const ChatLine&, Services&)>;

struct DispatchRow {
  std::string name;  // for tests and failure reports
  Gate gate = Gate::None;
  LineTest test;
  Handler handler;
};

using DispatchTable = std::vector<DispatchRow>;

// Test helper: a row that fires when the lower-cased line holds `word` and none of `unless`.
LineTest holdsWord(std::string word, std::vector<std::string> unless = {});

}  // namespace sk
