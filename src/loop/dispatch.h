#pragma once
// The dispatch table's types: rows of data, in the order in which handlers are offered the current
// line. The table itself is built in src/app/dispatch_table.cpp, the one place that names the
// features. The event loop's command stage (loop/event_loop.cpp) walks it for each chat line: a
// row whose gate is closed is passed over, then the row's test decides, then its handler runs; a
// handler's failure is printed and ends the walk for that line (level 4). The control room runs
// rows by name for the pages' actions (control/room/action_runner).
#include <functional>
#include <string>
#include <vector>

#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

struct BotState;

// The switch a row needs: Points rows are passed over while [extras] enablePoints is off, Tokens
// rows while [based] enableBased is off (by the loop and by the control room's actions alike).
enum class Gate { None, Points, Tokens };

// What a row's handler may change of what the control room shows, declared beside the row: after
// the row ran on a chat line the room remakes only what it declares (balances: the leaderboard;
// the others: the commands and events snapshots); after a page's action, all of it.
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
  // The row's name for the control room's actions (found by it) and the chat-command reference
  // (web/commands.json names the rows it reaches), and for tests. Failure reports do not show it.
  std::string name;
  Gate gate = Gate::None;
  LineTest test;
  Handler handler;
  Changes changes = Changes::nothing;
};

using DispatchTable = std::vector<DispatchRow>;

// A row's test: the lower-cased line holds `word` and none of `unless` (both written in lower
// case), anywhere in the line.
LineTest holdsWord(std::string word, std::vector<std::string> unless = {});

}  // namespace sk
