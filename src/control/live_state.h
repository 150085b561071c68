#pragma once
// What the control room's pages show, shared between the bot's threads (which write it) and the
// server's thread (which reads it): the last 500 chat lines, the connection status, and JSON
// snapshots of the main thread's own state, remade only when that state may have changed. Each
// piece has its own lock, held only to copy. Writers mark parts dirty; the server is told once
// per batch of marks, and only while a page is listening.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sk {

enum class ChatKind { chat, gift, bot, failure };
const char* chatKindName(ChatKind kind);

struct ChatItem {
  std::uint64_t id = 0;
  ChatKind kind = ChatKind::chat;
  std::string name;
  std::string text;
  std::optional<std::string> gift;
  std::optional<std::int64_t> points;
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
  // The lines with ids in (after, upTo], oldest first; at most the ring's 500.
  std::vector<ChatItem> chatBetween(std::uint64_t after, std::uint64_t upTo) const;
  std::uint64_t lastChatId() const;

  void setConnected();
  void setReconnecting(int attempt, std::chrono::milliseconds nextTry);
  void setFailure(std::string_view text);
  // Keeps the latest kWarnings.
  void addWarning(std::string_view text);
  void setUptime(std::optional<std::string> uptime);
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

  mutable std::mutex statusMutex_;
  StatusView status_;
  std::optional<std::chrono::steady_clock::time_point> nextTryAt_;

  mutable std::mutex snapshotMutex_;
  std::string commandsJson_;
  std::string eventsJson_;
  std::vector<OverlayEvent> overlayEvents_;
};

}  // namespace sk
