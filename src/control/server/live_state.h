#pragma once
// What the control room's pages show, shared between the bot's threads (which write it) and the
// server's thread (which reads it): the last 500 chat lines and channel events (with what was
// deleted of them), the connection status, and JSON snapshots of the main thread's own state,
// remade only when that state may have changed. Each piece has its own lock, held only to copy or
// to scan the ring. Writers mark parts dirty; the server is told once per batch of marks, and only
// while a page is listening.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// A line of the room's chat: a viewer's line, a gift, the bot's own post, a failure the console
// printed, or one of the channel's events.
enum class ChatKind {
  chat,
  gift,
  bot,
  failure,
  follow,
  subscription,
  host,
  ban,
  moderator,
  chatMode,
};
const char* chatKindName(ChatKind kind);
// Shown on the chat overlay (the viewers' own lines, gifts and the bot's posts).
bool isPublicKind(ChatKind kind);
// Shown as an alert on the alerts overlay.
bool isAlertKind(ChatKind kind);

struct ChatItem {
  std::uint64_t id = 0;  // SEQ, given by the ring
  ChatKind kind = ChatKind::chat;
  std::string name;  // display name
  std::string text;
  std::optional<std::string> gift;
  std::optional<std::int64_t> points;
  std::int64_t count = 0;  // a subscription's months, a host's viewers
  // The line's message id and its sender's account name on the service ("" when not said): a
  // deletion names the first, a ban the second. Never sent to a page.
  std::string serviceId;
  std::string username;
  // Deleted by a moderator, or its sender was banned; `deletedAt` is the deletion's turn.
  bool deleted = false;
  std::uint64_t deletedAt = 0;
  // An alert kind whose service id an earlier item still in the ring holds (the service sent it
  // again): it is kept for the dashboard but never alerted twice.
  bool repeat = false;

  bool isPublic() const { return isPublicKind(kind) && !deleted; }
  bool isAlert() const { return isAlertKind(kind) && !repeat; }
};

// One event as the overlays see it.
struct OverlayEvent {
  std::string kind;  // "lottery" | "giveaway"
  bool running = false;
  std::int64_t entrants = 0;
  bool operator==(const OverlayEvent&) const = default;
};

struct StatusView {
  bool connected = false;
  int reconnectAttempt = 0;
  std::optional<std::int64_t> nextTryMs;
  std::int64_t startedAt = 0;  // ms since the epoch
  std::optional<std::string> uptime;
  std::optional<std::string> lastFailure;
  // The chat's mode as the service last reported a change of it (null until then).
  std::optional<std::string> chatMode;
  // Standing warnings of this run, oldest first: a state file that could not be read, another
  // program's edit kept aside. They stay until the bot restarts.
  std::vector<std::string> warnings;
};

class LiveState {
 public:
  enum Part : unsigned {
    kStatus = 1,
    kChat = 2,
    kLeaderboard = 4,
    kCommands = 8,
    kEvents = 16,
    kOverlays = 32,
    kDeletions = 64,
  };
  static constexpr std::size_t kChatLines = 500;
  static constexpr std::size_t kWarnings = 20;

  LiveState();

  // The server's wake-up, called (from any thread) when a part becomes dirty while watched.
  void setNotifier(std::function<void()> notify) { notify_ = std::move(notify); }
  void setWatched(bool watched) { watched_.store(watched, std::memory_order_relaxed); }
  void markDirty(unsigned parts);
  unsigned takeDirty() { return dirty_.exchange(0, std::memory_order_acq_rel); }

  // Any thread. Returns the line's id.
  std::uint64_t addChat(ChatKind kind, std::string_view name, std::string_view text,
                        std::optional<std::string_view> gift = std::nullopt,
                        std::optional<std::int64_t> points = std::nullopt);
  // Any thread. `line`'s id is ignored; returns the one the ring gives it.
  std::uint64_t addChat(const ChatItem& line);
  // The lines with ids in (after, upTo], oldest first; at most the ring's 500.
  std::vector<ChatItem> chatBetween(std::uint64_t after, std::uint64_t upTo) const;
  std::uint64_t lastChatId() const;

  // Marks deleted the lines still in the ring that carry one of the service's message ids;
  // returns how many it marked (an id the ring no longer holds, or never held, marks nothing).
  std::size_t deleteByServiceIds(const std::vector<std::string>& serviceIds);
  // Marks deleted every chat line of a banned viewer still in the ring: by account name where
  // both the ban and the line know it, else by display name. Returns how many it marked.
  std::size_t deleteLinesOf(std::string_view username, std::string_view displayName);
  // The ids of the lines deleted in turns (after, upTo], in id order; lines the ring has since
  // dropped are not among them.
  std::vector<std::uint64_t> deletedBetween(std::uint64_t after, std::uint64_t upTo) const;
  std::uint64_t lastDeletion() const;

  void setConnected();
  void setReconnecting(int attempt, std::chrono::milliseconds nextTry);
  void setFailure(std::string_view text);
  // Keeps the latest kWarnings.
  void addWarning(std::string_view text);
  void setUptime(std::optional<std::string> uptime);
  void setChatMode(std::string_view mode);
  StatusView status() const;

  // Main-thread snapshots: replaced only when they differ (then the part is marked dirty).
  void setCommands(std::string json);
  void setEvents(std::string json, std::vector<OverlayEvent> overlayEvents);
  std::string commandsJson() const;
  std::string eventsJson() const;
  std::vector<OverlayEvent> overlayEvents() const;

 private:
  std::atomic<unsigned> dirty_{0};
  std::atomic<bool> watched_{false};
  std::function<void()> notify_;

  mutable std::mutex chatMutex_;
  std::vector<ChatItem> ring_;  // slot = id % kChatLines
  std::uint64_t nextId_ = 1;
  std::uint64_t deletions_ = 0;  // the last deletion's turn

  // Under chatMutex_: marks one line deleted in a new turn, unless it is already.
  bool markDeleted(ChatItem& item);

  mutable std::mutex statusMutex_;
  StatusView status_;
  std::optional<std::chrono::steady_clock::time_point> nextTryAt_;

  mutable std::mutex snapshotMutex_;
  std::string commandsJson_;
  std::string eventsJson_;
  std::vector<OverlayEvent> overlayEvents_;
};

}  // namespace sk
