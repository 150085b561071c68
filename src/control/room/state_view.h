#pragma once
// Everything the control room reads from BotState, in one place, so that a field that moves is
// followed here alone. The snapshot functions run on the main thread (which owns the state);
// leaderboardJson may run on any thread, since it takes ledgerLock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/server/live_state.h"
#include "core/bot_state.h"

namespace sk {

// {"commands": [{"name","text"}...], "timedMessage": {"minutes","text"}|null}
std::string commandsSnapshotJson(BotState& state);

struct EventsSnapshot {
  std::string json;  // the dashboard's "events" object
  std::vector<OverlayEvent> overlay;
};
EventsSnapshot eventsSnapshot(const BotState& state);

// [{"name","points"}...]: the `count` largest balances, ties in ledger order.
std::string leaderboardJson(BotState& state, std::size_t count);

// {"points","gambling","tokens","tts","ttsDonations","tweet"}
std::string systemsJson(const Settings& settings);

struct ViewerView {
  std::string key;
  std::optional<std::int64_t> balance;
  std::optional<std::string> steemAccount;
};
ViewerView viewerView(BotState& state, const std::string& key);

}  // namespace sk
