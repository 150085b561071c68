#pragma once
// Every JSON shape of docs/CONTROL_ROOM_API.md, written through JsonWriter, and the overlay list
// page. Pure: each takes what it shows.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/server/action_queue.h"
#include "control/server/live_state.h"
#include "control/server/request_policy.h"
#include "util/json_text.h"

namespace sk {

// Overlay pages open now, per view.
class OverlayCounts {
 public:
  int& operator[](OverlayView view) { return counts_[static_cast<std::size_t>(view)]; }
  int operator[](OverlayView view) const { return counts_[static_cast<std::size_t>(view)]; }

 private:
  std::array<int, 4> counts_{};
};

// What both snapshots are made of.
struct SnapshotParts {
  std::string_view run;
  std::string_view pointsName;
  StatusView status;
  std::string_view systemsJson;      // already JSON
  std::vector<ChatItem> chat;        // oldest first
  std::string_view leaderboardJson;  // already JSON
  std::string_view commandsJson;     // {"commands": [...], "timers": [...], "timedMessage": ...}
  std::string_view eventsJson;       // already JSON
  std::vector<OverlayEvent> overlayEvents;
  OverlayCounts overlays;
};

void chatItemJson(JsonWriter& json, const ChatItem& item);
void publicChatItemJson(JsonWriter& json, const ChatItem& item);
std::string giftJson(const ChatItem& item);
// An alert for the alerts overlay: the event's name ("gift", "follow", "subscription", "host")
// and its data.
struct Alert {
  std::string event;
  std::string data;
};
Alert alertOf(const ChatItem& item);
// {"ids": [SEQ, ...]}: chat lines deleted since the last push.
std::string deletedJson(const std::vector<std::uint64_t>& ids);
std::string overlayEventJson(const OverlayEvent& event);
std::string statusJson(const StatusView& status, std::string_view systemsJson);
std::string overlaysJson(const OverlayCounts& counts);
// A chat event's data: every item for dashboards; for overlays only the public lines not deleted.
std::string chatEventJson(const std::vector<ChatItem>& items, bool publicOnly);
bool anyPublic(const std::vector<ChatItem>& items);

// GET /api/state and the dashboard stream's snapshot event.
std::string snapshotJson(const SnapshotParts& parts);
// The overlay stream's snapshot event: public data only.
std::string overlaySnapshotJson(const SnapshotParts& parts);

// {"ok": true, "message": TEXT} or {"ok": false, "error": TEXT}.
std::string actionAnswerJson(const ActionResult& result);
// {"session": S}
std::string sessionJson(std::string_view session);
// {"ok": true}
std::string okJson();

// The plain list of the four overlay addresses (GET /overlay/).
std::string overlayListPage(std::uint16_t port, std::string_view overlayKey);

}  // namespace sk
