/*
 * Translates what the event loop and the console report into the live state that the pages show.
 * Chat events become chat lines, and some also remove earlier lines or set the chat mode. Data
 * that must be computed from the bot's state is not built here: the methods only mark the
 * leaderboard dirty or a snapshot due. Between frames the loop calls back through here, so that
 * queued actions get their turn.
 */
#include "control/room/room_observer.h"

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

namespace {

// A line of the room's chat from an event, with what a deletion or a ban finds it by.
ChatItem lineOf(const ChatEvent& event, ChatKind kind, std::string text) {
  ChatItem line;
  line.kind = kind;
  line.name = event.sender;
  line.text = std::move(text);
  line.serviceId = event.id;
  line.username = event.username;
  return line;
}

// Only exactly 1 takes the singular, so a host without an audience reads "0 viewers".
std::string counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The dashboard's wording of each channel event; the alerts overlay words its own from the
// numbers.
std::string channelEventText(const ChannelEvent& channel) {
  switch (channel.kind) {
    case ChannelEventKind::follow:
      return "followed";
    case ChannelEventKind::subscription:
      // A count of 0 gives plain "subscribed", while 1 gives "subscribed for 1 month".
      return channel.months > 0 ? "subscribed for " + counted(channel.months, "month", "months")
                                : "subscribed";
    case ChannelEventKind::host:
      return "is hosting with " + counted(channel.viewers, "viewer", "viewers");
    case ChannelEventKind::ban:
      return "was banned";
    case ChannelEventKind::moderator:
      return channel.added ? "is now a moderator" : "is no longer a moderator";
    case ChannelEventKind::chatMode:
      return "Chat mode: " + channel.mode;
    // A deletion has no wording, since it removes lines and adds none; it falls to the empty text
    // below.
    case ChannelEventKind::deletion:
      break;
  }
  return {};
}

void RoomObserver::chatLine(const ChatEvent& event, bool ownPost) {
  // The event must hold a text, as it is dereferenced without a test; gift() and channelEvent()
  // rely on their own members in the same way.
  live_.addChat(lineOf(event, ownPost ? ChatKind::bot : ChatKind::chat, *event.text));
}

void RoomObserver::gift(const ChatEvent& event) {
  ChatItem line = lineOf(event, ChatKind::gift, "sent a " + *event.gift);
  line.gift = *event.gift;
  // With the points system off the line carries no points, and the leaderboard is then not marked
  // below.
  if (settings_.enablePoints) line.points = giftPointsFor(settings_, *event.gift);
  live_.addChat(line);
  if (line.points) live_.markDirty(LiveState::kLeaderboard);
}

void RoomObserver::channelEvent(const ChatEvent& event) {
  const ChannelEvent& channel = *event.channel;
  const std::string text = channelEventText(channel);
  switch (channel.kind) {
    case ChannelEventKind::deletion:
      live_.deleteByServiceIds(channel.deletedIds);
      return;
    case ChannelEventKind::follow:
      live_.addChat(lineOf(event, ChatKind::follow, text));
      return;
    case ChannelEventKind::subscription: {
      ChatItem line = lineOf(event, ChatKind::subscription, text);
      line.count = channel.months;
      live_.addChat(line);
      return;
    }
    case ChannelEventKind::host: {
      ChatItem line = lineOf(event, ChatKind::host, text);
      line.count = channel.viewers;
      live_.addChat(line);
      return;
    }
    case ChannelEventKind::ban:
      // The old lines go first: the ban's own line carries the same username and sender, so in the
      // other order it would be removed too.
      live_.deleteLinesOf(event.username, event.sender);
      live_.addChat(lineOf(event, ChatKind::ban, text));
      return;
    case ChannelEventKind::moderator:
      live_.addChat(lineOf(event, ChatKind::moderator, text));
      return;
    case ChannelEventKind::chatMode:
      // The mode is kept as a state of its own besides the line, so it does not depend on that
      // line staying in the chat.
      live_.setChatMode(channel.mode);
      live_.addChat(lineOf(event, ChatKind::chatMode, text));
      return;
  }
}

void RoomObserver::commandRan(const DispatchRow& row) {
  // Judged by what the row is declared to change, not by what this run did, so a refused command
  // can cause a refresh too. A row may trigger both this and the leaderboard mark.
  if (changesAny(row.changes,
                 Changes::commands | Changes::events | Changes::timedMessage | Changes::timers))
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
  // Calling an empty std::function would throw, so a missing callback is skipped.
  if (betweenFrames_) betweenFrames_();
}

void RoomObserver::printed(const PrintedLine& line) {
  // A failure passes on its reason and a warning its full text; lines of other kinds are ignored.
  if (line.kind == LineKind::failure) live_.setFailure(line.reason);
  if (line.kind == LineKind::warning) live_.addWarning(line.text);
}

void RoomObserver::paidOut() {
  // Runs on the activity worker's thread, so it touches nothing but live_.
  live_.markDirty(LiveState::kLeaderboard);
}

}  // namespace sk
