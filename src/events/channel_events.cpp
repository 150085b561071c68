#include "events/channel_events.h"

#include <mutex>
#include <utility>

#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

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
      return fillPlaceholders(settings.followMessage, std::span(values).first(1));
    case ChannelEventKind::subscription:
      return fillPlaceholders(settings.subscriptionMessage, std::span(values).first(2));
    case ChannelEventKind::host: {
      const Placeholder host[] = {values[0], values[2]};
      return fillPlaceholders(settings.hostMessage, host);
    }
    default:
      return {};
  }
}

ChannelEvents::ChannelEvents(EventSettings settings, Credit credit)
    : settings_(std::move(settings)), credit_(std::move(credit)) {}

void ChannelEvents::handle(BotState& state, const ChatEvent& event, Services& services) {
  if (!settings_.present || !event.channel) return;
  const ChannelEventKind kind = event.channel->kind;
  if (kind == ChannelEventKind::follow) {
    const std::string who = event.username.empty() ? userKey(event.sender) : event.username;
    if (!followedThisRun_.insert(who).second) {
      services.console.line(channelEventLine(event) + " again");
      return;
    }
  }
  services.console.line(channelEventLine(event));
  if (kind == ChannelEventKind::follow)
    creditPoints(state, event, settings_.followPoints, "following", services);
  if (kind == ChannelEventKind::subscription)
    creditPoints(state, event, settings_.subscriptionPoints, "subscribing", services);
  if (const std::string thanks = thanksFor(settings_, event); !thanks.empty())
    services.chat.sendMessage(thanks);
  const bool spoken = kind == ChannelEventKind::follow || kind == ChannelEventKind::subscription;
  if (spoken && settings_.speakEvents && services.speech) {
    services.speech->speak(kind == ChannelEventKind::follow
                               ? event.sender + " followed"
                               : event.sender + " subscribed for " +
                                     counted(event.channel->months, "month", "months"));
  }
}

void ChannelEvents::creditPoints(BotState& state, const ChatEvent& event, std::int64_t points,
                                 const char* forWhat, Services& services) {
  if (!state.settings.enablePoints || points == 0 || !credit_) return;
  std::scoped_lock lock(state.ledgerLock);
  credit_(state, userKey(event.sender), points);
  services.console.line(consoleSafe(event.sender) + " received " + wholeNumberText(points) +
                        " for " + forWhat);
  services.files.savePoints(state);
}

}  // namespace sk
