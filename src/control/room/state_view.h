#pragma once
// What the pages are shown of BotState, written as the JSON of docs/CONTROL_ROOM_API.md. (The
// pages' actions, control_actions, read what they judge by themselves, on the main thread.) Each
// of these runs on its own thread:
// - commandsSnapshotJson and eventsSnapshot: on the main thread, when SnapshotSchedule remakes
//   the parts for LiveState; the timers and the timed message, which their worker shares, are
//   read under TimersState::lock.
// - leaderboardJson: on the server's thread (ControlRoom answers ControlBackend with it), under
//   ledgerLock.
// - systemsJson: once, when the ControlRoom is made at start-up.
// - viewerView: on the main thread, as the /api/viewer action runs; the balance under ledgerLock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "control/server/live_state.h"

namespace sk {

struct BotState;

// {"commands": [{"name","text","level","cooldown","userCooldown","cost","cooldownAnswer",
//   "aliases","count"}...], "timers": [{"name","minutes","minLines","on","texts"}...],
//  "timedMessage": {"minutes","text"}|null}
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
