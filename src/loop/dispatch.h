#pragma once
// The dispatch table: data, in the order in which handlers are offered the current line.
#include <functional>
#include <string>
#include <vector>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

enum class Gate { None, Points, Tokens };

// What a row's handler may change of what the control room shows, declared beside the row: the
// room remakes only those views after the row ran.
enum class Changes : unsigned {
  nothing = 0,
  balances = 1,
  commands = 2,
  events = 4,
  timedMessage = 8,
  timers = 16,
};
constexpr Changes operator|(Changes a, Changes b) {
  return static_cast<Changes>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// True when `set` holds any of `parts`.
constexpr bool changesAny(Changes set, Changes parts) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(parts)) != 0;
}

using LineTest = std::function<bool(const BotState&, const ChatLine&)>;
using Handler = std::function<void(BotState&, const ChatLine&, Services&)>;

struct DispatchRow {
  std::string name;  // for tests and failure reports
  Gate gate = Gate::None;
  LineTest test;
  Handler handler;
  Changes changes = Changes::nothing;
};

using DispatchTable = std::vector<DispatchRow>;

// Test helper: a row that fires when the lower-cased line holds `word` and none of `unless`.
LineTest holdsWord(std::string word, std::vector<std::string> unless = {});

}  // namespace sk
