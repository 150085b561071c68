#pragma once
// The event stage: what the bot does when the feed tells of a follow, a subscription, a host, a
// deletion, a ban, a moderator change or a chat-mode change, as the [events] section asks. With
// the section there, each event gets its console line; follows and subscriptions may earn points
// and, with hosts, a thanks post; follows and subscriptions may be spoken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/services.h"
#include "events/event_settings.h"

namespace sk {

struct BotState;

// The console line for a channel event, names made console-safe: "Alice followed",
// "Alice subscribed (3 months)", "a moderator deleted 2 messages".
std::string channelEventLine(const ChatEvent& event);

// The thanks post for an event, placeholders filled; empty when none is set for its kind.
std::string thanksFor(const EventSettings& settings, const ChatEvent& event);

// "A, B, C and 37 others": the names given, then how many more there were of `count`.
std::string namesText(const std::vector<std::string>& names, std::size_t count);

class ChannelEvents {
 public:
  // Adds points to a balance (the points feature's credit), called with ledgerLock held; throws
  // OverflowFailure leaving the ledger as it was.
  using Credit = std::function<void(BotState&, const std::string& key, std::int64_t amount)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Follows that come together are thanked together; how many names such a thanks holds, and
  // how long after a thanks further follows wait to be thanked with the next.
  static constexpr std::size_t kNamedFollowers = 3;
  static constexpr std::chrono::seconds kFollowThanksGap{5};
  // How many followers followers.txt remembers.
  static constexpr std::size_t kMaxFollowers = 200'000;

  ChannelEvents(EventSettings settings, Credit credit,
                Clock clock = std::chrono::steady_clock::now);

  // On the loop's thread, for every event that carries a channel event. A viewer's first follow
  // (remembered in followers.txt across restarts) gets its console line and its points (in memory)
  // at once; its thanks, its speech and the save of the points wait for endOfBatch, so a flood of
  // follows is one post, one speech and one save. A follow again (after an unfollow) earns nothing
  // more. Any other event first thanks the follows gathered, then, in order: the console line, the
  // points (saved), the thanks post, the speech. Throws what a post, a save's caller or speech
  // throws; the loop prints it.
  void handle(BotState& state, const ChatEvent& event, Services& services);
  // When no further frame waits: the follows gathered are thanked ("Thanks for the follows, A,
  // B, C and 37 others!", or the followMessage for one follow) and spoken, and their points
  // saved; within kFollowThanksGap of the last thanks only the points are saved, and the
  // follows wait for a later batch.
  void endOfBatch(BotState& state, Services& services);

 private:
  struct Follows {
    ChatEvent first;                 // for the followMessage of a single follow
    std::vector<std::string> names;  // the first kNamedFollowers display names
    std::size_t count = 0;
    bool unsaved = false;  // points credited since the last save
  };
  void gatherFollow(BotState& state, const ChatEvent& event, Services& services);
  void thankFollows(BotState& state, Services& services);
  void rememberFollower(BotState& state, const std::string& who, Services& services);
  // The points credited and the followers remembered since the last save, saved.
  void saveFollowPoints(BotState& state, Services& services);
  // True when points were credited.
  bool creditPoints(BotState& state, const ChatEvent& event, std::int64_t points,
                    const char* forWhat, Services& services, bool save);

  EventSettings settings_;
  Credit credit_;
  Clock clock_;
  bool followersUnsaved_ = false;  // state.followers changed since followers.txt was saved
  Follows follows_;
  std::optional<std::chrono::steady_clock::time_point> lastThanks_;
};

}  // namespace sk
