/*
 * Turns channel events into console lines, points, chat posts and speech. A follow is remembered,
 * logged and credited in memory, then gathers in follows_; other kinds are settled within handle,
 * after any gathered follows have been thanked. endOfBatch must follow a run of handle calls, or
 * gathered follows stay unthanked and their points unsaved until another kind of event arrives.
 * Balances are changed and saved under state.ledgerLock, while state.followers is read and written
 * here without it.
 */
#include "events/channel_events.h"

#include <mutex>
#include <utility>

#include "core/bot_state.h"
#include "core/points_file.h"
#include "events/followers_file.h"
#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

// The singular is for exactly 1, so zero months reads "0 months".
std::string counted(std::int64_t n, const char* one, const char* many) {
  return wholeNumberText(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string channelEventLine(const ChatEvent& event) {
  if (!event.channel) return {};
  const ChannelEvent& channel = *event.channel;
  const std::string name = consoleSafe(event.sender);
  switch (channel.kind) {
    case ChannelEventKind::follow:
      return name + " followed";
    case ChannelEventKind::subscription:
      return name + " subscribed (" + counted(channel.months, "month", "months") + ")";
    case ChannelEventKind::host:
      return name + " is hosting with " + counted(channel.viewers, "viewer", "viewers");
    case ChannelEventKind::deletion:
      return channel.deletedIds.size() == 1
                 ? std::string("a moderator deleted a message")
                 : "a moderator deleted " + std::to_string(channel.deletedIds.size()) + " messages";
    case ChannelEventKind::ban:
      return name + " was banned";
    case ChannelEventKind::moderator:
      return name + (channel.added ? " is now a moderator" : " is no longer a moderator");
    case ChannelEventKind::chatMode:
      return "the chat mode is now " + consoleSafe(channel.mode);
  }
  return {};
}

std::string thanksFor(const EventSettings& settings, const ChatEvent& event) {
  if (!event.channel) return {};
  const std::string months = wholeNumberText(event.channel->months);
  const std::string viewers = wholeNumberText(event.channel->viewers);
  const Placeholder values[] = {
      {"user", event.sender},
      {"months", months},
      {"viewers", viewers},
  };
  switch (event.channel->kind) {
    case ChannelEventKind::follow:
      // Only user is offered here, so $(months) in a followMessage is not filled. The counts taken
      // from values must agree with the placeholder lists in event_settings.cpp, which the
      // warnings go by.
      return fillPlaceholders(settings.followMessage, std::span(values).first(1));
    case ChannelEventKind::subscription:
      return fillPlaceholders(settings.subscriptionMessage, std::span(values).first(2));
    case ChannelEventKind::host: {
      // user and viewers do not stand side by side in values, so they are picked by index;
      // reordering values would break this and the spans above.
      const Placeholder host[] = {values[0], values[2]};
      return fillPlaceholders(settings.hostMessage, host);
    }
    default:
      return {};
  }
}

std::string namesText(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // "and" goes before the last name only when nobody is left uncounted: A and B with count 2
    // give "A and B", while A, B, C with count 4 give "A, B, C and 1 other".
    if (i > 0) text += (i + 1 == names.size() && count == names.size()) ? " and " : ", ";
    text += names[i];
  }
  if (count > names.size()) {
    const std::size_t others = count - names.size();
    text += " and " + std::to_string(others) + (others == 1 ? " other" : " others");
  }
  return text;
}

ChannelEvents::ChannelEvents(EventSettings settings, Credit credit, Clock clock)
    : settings_(std::move(settings)), credit_(std::move(credit)), clock_(std::move(clock)) {}

void ChannelEvents::handle(BotState& state, const ChatEvent& event, Services& services) {
  if (!settings_.present || !event.channel) return;
  const ChannelEventKind kind = event.channel->kind;
  if (kind == ChannelEventKind::follow) {
    const std::string who = event.username.empty() ? userKey(event.sender) : event.username;
    if (state.followers.contains(who)) {
      services.console.line(channelEventLine(event) + " again");
      return;
    }
    // Remembered before the credit, so a repeated follow finds the name even if crediting this one
    // throws.
    rememberFollower(state, who, services);
    services.console.line(channelEventLine(event));
    gatherFollow(state, event, services);
    return;
  }
  // The follows gathered so far are thanked first, so the posts keep the events' order.
  thankFollows(state, services);
  services.console.line(channelEventLine(event));
  if (kind == ChannelEventKind::subscription)
    creditPoints(state, event, settings_.subscriptionPoints, "subscribing", services, true);
  // The points are already credited and saved here, so a failing post cannot lose them; a credit
  // that throws skips both the post and the speech.
  if (const std::string thanks = thanksFor(settings_, event); !thanks.empty())
    services.chat.sendMessage(thanks);
  if (kind == ChannelEventKind::subscription && settings_.speakEvents && services.speech) {
    services.speech->speak(event.sender + " subscribed for " +
                           counted(event.channel->months, "month", "months"));
  }
}

void ChannelEvents::gatherFollow(BotState& state, const ChatEvent& event, Services& services) {
  if (follows_.count == 0) follows_.first = event;
  // Names past the limit are only counted. Both happen before the credit, so a follower whose
  // credit throws is still thanked.
  if (follows_.names.size() < kNamedFollowers) follows_.names.push_back(event.sender);
  ++follows_.count;
  // creditPoints must stay on the left of ||: the other way round, an unsaved batch would
  // short-circuit and later followers would get no points.
  follows_.unsaved =
      creditPoints(state, event, settings_.followPoints, "following", services, false) ||
      follows_.unsaved;
}

void ChannelEvents::endOfBatch(BotState& state, Services& services) {
  if (follows_.count == 0) return;
  // Right after a thanks, further follows wait for the next one, so a flood gets a few posts.
  if (lastThanks_ && clock_() - *lastThanks_ < kFollowThanksGap) {
    // No timer brings the waiting follows out. After a thanks at 0 s, a batch ending at 3 s only
    // saves; one ending at 5 s or later thanks them, as does any other kind of event before that.
    saveFollowPoints(state, services);
    return;
  }
  thankFollows(state, services);
}

void ChannelEvents::rememberFollower(BotState& state, const std::string& who, Services& services) {
  // Bounded: past the bound the longest-known tenth is forgotten (they could earn once more).
  if (state.followers.size() >= kMaxFollowers) {
    Ledger kept;
    // At 200,000 entries the first 20,000 are skipped and 180,000 kept, so this copying is not
    // repeated for each new follower once the bound is reached.
    std::size_t skip = kMaxFollowers / 10;
    for (const auto& [name, at] : state.followers) {
      if (skip > 0) {
        --skip;
        continue;
      }
      kept.set(name, at);
    }
    state.followers = std::move(kept);
  }
  state.followers.set(who, services.wallClockMs());
  followersUnsaved_ = true;
}

void ChannelEvents::saveFollowPoints(BotState& state, Services& services) {
  if (follows_.unsaved) {
    follows_.unsaved = false;
    std::scoped_lock lock(state.ledgerLock);
    services.files.save(kPointsFile, state);
  }
  // Reads and clears the flag in one step, so a batch without new followers does not rewrite the
  // file.
  if (std::exchange(followersUnsaved_, false)) services.files.save(kFollowersFile, state);
}

void ChannelEvents::thankFollows(BotState& state, Services& services) {
  if (follows_.count == 0) return;
  // Must come before the move below, because it reads and clears follows_.unsaved.
  saveFollowPoints(state, services);
  // The batch is taken out and the gap started before anything is posted or spoken, so a failure
  // there does not make the same follows be thanked twice.
  const Follows follows = std::move(follows_);
  follows_ = {};
  lastThanks_ = clock_();
  const bool one = follows.count == 1;
  const std::string names = namesText(follows.names, follows.count);
  // An empty followMessage also turns off the group post, though several follows use the fixed
  // text rather than that message.
  if (!settings_.followMessage.empty()) {
    services.chat.sendMessage(one ? thanksFor(settings_, follows.first)
                                  : "Thanks for the follows, " + names + "!");
  }
  if (settings_.speakEvents && services.speech) services.speech->speak(names + " followed");
}

bool ChannelEvents::creditPoints(BotState& state, const ChatEvent& event, std::int64_t points,
                                 const char* forWhat, Services& services, bool save) {
  // An empty credit_ means there is nothing to add points with, and calling it would throw.
  // Negative points pass this test and reach credit_ as they are.
  if (!state.settings.enablePoints || points == 0 || !credit_) return false;
  std::scoped_lock lock(state.ledgerLock);
  credit_(state, userKey(event.sender), points);
  services.console.line(consoleSafe(event.sender) + " received " + wholeNumberText(points) +
                        " for " + forWhat);
  if (save) services.files.save(kPointsFile, state);
  return true;
}

}  // namespace sk
