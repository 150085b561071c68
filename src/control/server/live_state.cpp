/*
 * Holds the live state that the pages show: status, a ring of recent chat lines, and the commands
 * and events as ready JSON. Each of these groups has its own mutex, and no method holds two at
 * once. A writer changes its group, releases the lock and then marks the part dirty, so the
 * notifier runs without a lock held; readers get copies. A push takes the marks, then asks for
 * chat lines and deletions numbered after the last ones sent.
 */
#include "control/server/live_state.h"

#include <algorithm>

namespace sk {

const char* chatKindName(ChatKind kind) {
  switch (kind) {
    case ChatKind::chat:
      return "chat";
    case ChatKind::gift:
      return "gift";
    case ChatKind::bot:
      return "bot";
    case ChatKind::failure:
      return "failure";
    case ChatKind::follow:
      return "follow";
    case ChatKind::subscription:
      return "subscription";
    case ChatKind::host:
      return "host";
    case ChatKind::ban:
      return "ban";
    case ChatKind::moderator:
      return "moderator";
    case ChatKind::chatMode:
      return "chatMode";
  }
  return "chat";
}

bool isPublicKind(ChatKind kind) {
  return kind == ChatKind::chat || kind == ChatKind::gift || kind == ChatKind::bot;
}

bool isAlertKind(ChatKind kind) {
  return kind == ChatKind::gift || kind == ChatKind::follow || kind == ChatKind::subscription ||
         kind == ChatKind::host;
}

// The ring has its full size from the start, and a slot with id 0 has held no line yet. The JSON
// texts start valid, for a snapshot taken before the first setCommands or setEvents.
LiveState::LiveState() : ring_(kChatLines) {
  status_.startedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  commandsJson_ = "{\"commands\": [], \"timers\": [], \"timedMessage\": null}";
  eventsJson_ = "{}";
}

void LiveState::markDirty(unsigned parts) {
  // fetch_or gives the marks from before. With kChat still set, marking kStatus adds its bit but
  // wakes nobody, as one round takes both.
  const unsigned before = dirty_.fetch_or(parts, std::memory_order_acq_rel);
  // One wake-up per batch: the server clears the marks when it sends them.
  if (before == 0 && notify_ && watched_.load(std::memory_order_relaxed)) notify_();
}

std::uint64_t LiveState::addChat(ChatKind kind, std::string_view name, std::string_view text,
                                 std::optional<std::string_view> gift,
                                 std::optional<std::int64_t> points) {
  ChatItem line;
  line.kind = kind;
  line.name.assign(name);
  line.text.assign(text);
  if (gift) line.gift.emplace(*gift);
  line.points = points;
  return addChat(line);
}

std::uint64_t LiveState::addChat(const ChatItem& line) {
  std::uint64_t id;
  {
    std::lock_guard lock(chatMutex_);
    // The service may send an event again (after a reconnection, say): the ring still holding
    // its id means it was alerted already.
    bool repeat = false;
    // Scanned before the slot below is overwritten, so the oldest line, which this one may
    // replace, still counts. A repeat is stored all the same, with the flag set.
    if (isAlertKind(line.kind) && !line.serviceId.empty())
      for (const ChatItem& held : ring_)
        if (held.id != 0 && held.kind == line.kind && held.serviceId == line.serviceId)
          repeat = true;
    id = nextId_++;
    // The slot's strings keep their buffers: a busy chat reuses them instead of allocating.
    ChatItem& slot = ring_[id % kChatLines];
    slot.id = id;
    slot.kind = line.kind;
    slot.name.assign(line.name);
    slot.text.assign(line.text);
    if (line.gift)
      slot.gift.emplace(*line.gift);
    else
      slot.gift.reset();
    slot.points = line.points;
    slot.count = line.count;
    slot.serviceId.assign(line.serviceId);
    slot.username.assign(line.username);
    slot.deleted = false;
    slot.deletedAt = 0;
    slot.repeat = repeat;
  }
  markDirty(kChat);
  return id;
}

// Takes the ids above after, up to and including upTo: 10 and 15 give 11 to 15. The range is cut
// to kChatLines ids; were that 100, a last of 250 would start at 151. Testing the size first keeps
// the unsigned subtraction from wrapping.
std::vector<ChatItem> LiveState::chatBetween(std::uint64_t after, std::uint64_t upTo) const {
  std::lock_guard lock(chatMutex_);
  const std::uint64_t last = std::min(upTo, nextId_ - 1);
  std::uint64_t first = after + 1;
  if (last + 1 > kChatLines && first < last + 1 - kChatLines) first = last + 1 - kChatLines;
  std::vector<ChatItem> out;
  if (first > last) return out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t id = first; id <= last; ++id) out.push_back(ring_[id % kChatLines]);
  return out;
}

std::uint64_t LiveState::lastChatId() const {
  std::lock_guard lock(chatMutex_);
  return nextId_ - 1;
}

// Needs chatMutex_ held by the caller. deletedAt is a running number, not a time, and a line
// already deleted keeps its first one, so it is not sent again.
bool LiveState::markDeleted(ChatItem& item) {
  if (item.deleted) return false;
  item.deleted = true;
  item.deletedAt = ++deletions_;
  return true;
}

std::size_t LiveState::deleteByServiceIds(const std::vector<std::string>& serviceIds) {
  std::size_t marked = 0;
  {
    std::lock_guard lock(chatMutex_);
    for (const std::string& serviceId : serviceIds) {
      // Lines without a service id hold an empty one, and an empty id would match them all.
      if (serviceId.empty()) continue;
      for (ChatItem& item : ring_)
        if (item.id != 0 && item.serviceId == serviceId && markDeleted(item)) ++marked;
    }
  }
  if (marked) markDirty(kDeletions);
  return marked;
}

std::size_t LiveState::deleteLinesOf(std::string_view username, std::string_view displayName) {
  std::size_t marked = 0;
  {
    std::lock_guard lock(chatMutex_);
    for (ChatItem& item : ring_) {
      if (item.id == 0 || item.kind != ChatKind::chat) continue;
      // The username decides when both sides have one, so two viewers with the same display name
      // stay apart; the display name counts only when either username is missing.
      const bool same = !username.empty() && !item.username.empty() ? item.username == username
                                                                    : item.name == displayName;
      if (same && markDeleted(item)) ++marked;
    }
  }
  if (marked) markDirty(kDeletions);
  return marked;
}

std::vector<std::uint64_t> LiveState::deletedBetween(std::uint64_t after,
                                                     std::uint64_t upTo) const {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(chatMutex_);
    for (const ChatItem& item : ring_)
      if (item.deleted && item.deletedAt > after && item.deletedAt <= upTo) ids.push_back(item.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::uint64_t LiveState::lastDeletion() const {
  std::lock_guard lock(chatMutex_);
  return deletions_;
}

void LiveState::setConnected() {
  {
    std::lock_guard lock(statusMutex_);
    status_.connected = true;
    status_.reconnectAttempt = 0;
    nextTryAt_.reset();
  }
  markDirty(kStatus);
}

void LiveState::setReconnecting(int attempt, std::chrono::milliseconds nextTry) {
  {
    std::lock_guard lock(statusMutex_);
    status_.connected = false;
    status_.reconnectAttempt = attempt;
    nextTryAt_ = std::chrono::steady_clock::now() + nextTry;
  }
  markDirty(kStatus);
}

void LiveState::setFailure(std::string_view text) {
  {
    std::lock_guard lock(statusMutex_);
    status_.lastFailure = std::string(text);
  }
  // Called after statusMutex_ is released, as addChat takes chatMutex_. The failure shows both in
  // the status and as a chat line, so both parts get marked.
  addChat(ChatKind::failure, "", text);
  markDirty(kStatus);
}

void LiveState::addWarning(std::string_view text) {
  {
    std::lock_guard lock(statusMutex_);
    std::vector<std::string>& warnings = status_.warnings;
    if (warnings.size() == kWarnings) warnings.erase(warnings.begin());
    warnings.emplace_back(text);
  }
  markDirty(kStatus);
}

void LiveState::setUptime(std::optional<std::string> uptime) {
  {
    std::lock_guard lock(statusMutex_);
    if (status_.uptime == uptime) return;
    status_.uptime = std::move(uptime);
  }
  markDirty(kStatus);
}

void LiveState::setChatMode(std::string_view mode) {
  {
    std::lock_guard lock(statusMutex_);
    if (status_.chatMode == mode) return;
    status_.chatMode = std::string(mode);
  }
  markDirty(kStatus);
}

StatusView LiveState::status() const {
  std::lock_guard lock(statusMutex_);
  StatusView out = status_;
  // The wait is worked out at each read, so it counts down: 5 s set and read 2 s later gives about
  // 3000 ms, and 0 once the time has passed.
  if (!out.connected && nextTryAt_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *nextTryAt_ - std::chrono::steady_clock::now());
    out.nextTryMs = std::max<std::int64_t>(0, left.count());
  }
  return out;
}

void LiveState::setCommands(std::string json) {
  {
    std::lock_guard lock(snapshotMutex_);
    if (commandsJson_ == json) return;
    commandsJson_ = std::move(json);
  }
  markDirty(kCommands);
}

void LiveState::setEvents(std::string json, std::vector<OverlayEvent> overlayEvents) {
  {
    std::lock_guard lock(snapshotMutex_);
    // Only json is compared: a list given with an unchanged text is not stored. A change replaces
    // both under one lock.
    if (eventsJson_ == json) return;
    eventsJson_ = std::move(json);
    overlayEvents_ = std::move(overlayEvents);
  }
  markDirty(kEvents);
}

std::string LiveState::commandsJson() const {
  std::lock_guard lock(snapshotMutex_);
  return commandsJson_;
}

std::string LiveState::eventsJson() const {
  std::lock_guard lock(snapshotMutex_);
  return eventsJson_;
}

std::vector<OverlayEvent> LiveState::overlayEvents() const {
  std::lock_guard lock(snapshotMutex_);
  return overlayEvents_;
}

}  // namespace sk
