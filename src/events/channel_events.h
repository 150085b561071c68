#pragma once
// The event stage: what the bot does when the feed tells of a follow, a subscription, a host, a
// deletion, a ban, a moderator change or a chat-mode change, as the [events] section asks. With
// the section there, each event gets its console line; follows and subscriptions may earn points
// and, with hosts, a thanks post; follows and subscriptions may be spoken.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/bot_state.h"
#include "core/seams.h"
#include "core/services.h"
#include "events/event_settings.h"

namespace sk {

// The console line for a channel event, names made console-safe: "Alice followed",
// "Alice subscribed (3 months)", "a moderator deleted 2 messages".
std::string channelEventLine(const ChatEvent& event);

// The thanks post for an event, placeholders filled; empty when none is set for its kind.
std::string thanksFor(const EventSettings& settings, const ChatEvent& event);

class ChannelEvents {
 public:
  // Adds points to a balance (the points feature's credit), called with ledgerLock held; throws
  // OverflowFailure leaving the ledger as it was.
  using Credit = std::function<void(BotState&, const std::string& key, std::int64_t amount)>;

  ChannelEvents(EventSettings settings, Credit credit);

  // On the loop's thread, for every event that carries a channel event. In order: the console
  // line, the points (saved), the thanks post, the speech. A viewer's first follow of this run
  // earns points, a thanks and speech; a follow again (after an unfollow) earns nothing more.
  // Throws what a post, a save's caller or speech throws; the loop prints it.
  void handle(BotState& state, const ChatEvent& event, Services& services);

 private:
  void creditPoints(BotState& state, const ChatEvent& event, std::int64_t points,
                    const char* forWhat, Services& services);

  EventSettings settings_;
  Credit credit_;
  std::unordered_set<std::string> followedThisRun_;  // account names (display keys without one)
};

}  // namespace sk
