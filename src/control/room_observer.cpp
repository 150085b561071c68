/*
 * Forwards what the event loop, the console and the activity worker report into LiveState, and
 * marks the snapshots due when a row's declared changes touch them. Nothing is remade here: a mark
 * only records that the leaderboard or a snapshot is stale.
 */
#include "control/room_observer.h"

#include <optional>

#include "points/ledger.h"
#include "util/text.h"

namespace sk {

RoomObserver::RoomObserver(const Settings& settings, LiveState& live, SnapshotSchedule& snapshots,
                           std::function<void()> betweenFrames)
    : settings_(settings),
      live_(live),
      snapshots_(snapshots),
      betweenFrames_(std::move(betweenFrames)) {}

void RoomObserver::chatLine(const ChatEvent& event, bool ownPost) {
  live_.addChat(ownPost ? ChatKind::bot : ChatKind::chat, event.sender, *event.text);
}

void RoomObserver::gift(const ChatEvent& event) {
  // Left empty with the points system off, so the gift line carries no points and the leaderboard
  // is not marked.
  std::optional<std::int64_t> points;
  if (settings_.enablePoints) points = giftPointsFor(settings_, *event.gift);
  live_.addChat(ChatKind::gift, event.sender, "sent a " + *event.gift, *event.gift, points);
  if (points) live_.markDirty(LiveState::kLeaderboard);
}

void RoomObserver::channelEvent(const ChatEvent&) {}

void RoomObserver::commandRan(const DispatchRow& row) {
  // Snapshots and leaderboard are judged apart, so a row that changes both marks both.
  if (changesAny(row.changes, Changes::commands | Changes::events | Changes::timedMessage))
    snapshots_.markDue();
  if (changesAny(row.changes, Changes::balances)) live_.markDirty(LiveState::kLeaderboard);
}

void RoomObserver::feedOpen() {
  live_.setConnected();
}

void RoomObserver::feedLost(std::string_view why) {
  live_.setFailure("The chat feed was lost: " + consoleSafe(why));
}

void RoomObserver::reconnecting(int attempt, std::chrono::milliseconds nextTry) {
  live_.setReconnecting(attempt, nextTry);
}

void RoomObserver::betweenFrames() {
  // Calling an empty std::function would throw, so none given means no work.
  if (betweenFrames_) betweenFrames_();
}

void RoomObserver::printed(const PrintedLine& line) {
  if (line.kind == LineKind::failure) live_.setFailure(line.reason);
  if (line.kind == LineKind::warning) live_.addWarning(line.text);
}

void RoomObserver::paidOut() {
  live_.markDirty(LiveState::kLeaderboard);
}

}  // namespace sk
