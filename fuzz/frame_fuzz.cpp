// Arbitrary bytes as a chat-feed frame: decoding gives an event or a FeedFailure, nothing else.
// An event of kind none carries no sender, every decoded text is valid UTF-8, and only a refused
// subscription carries a refusal, bounded. A channel event (follow, subscription, host, deletion,
// ban, moderator, chat mode) holds no gift and no text, names a viewer only for the kinds about
// one, and keeps its counts and its mode within bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/dlive/frame_decoder.h"
#include "util/errors.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  sk::ChatEvent event;
  try {
    event = sk::decodeFrame(frame);
  } catch (const sk::FeedFailure&) {
    return 0;
  }
  const bool hasLine = event.gift || event.text;
  if (hasLine && event.channel) __builtin_trap();
  if (event.channel) {
    const auto kind = event.channel->kind;
    const bool aboutAViewer =
        kind != sk::ChannelEventKind::deletion && kind != sk::ChannelEventKind::chatMode;
    if (aboutAViewer == event.sender.empty()) __builtin_trap();
    if (event.channel->months < 0 || event.channel->viewers < 0) __builtin_trap();
    if (kind == sk::ChannelEventKind::deletion && event.channel->deletedIds.empty())
      __builtin_trap();
    for (const auto& id : event.channel->deletedIds)
      if (!sk::isValidUtf8(id)) __builtin_trap();
    if (event.channel->mode.size() > 103 || !sk::isValidUtf8(event.channel->mode)) __builtin_trap();
  } else if (!hasLine && !event.sender.empty()) {
    __builtin_trap();
  }
  if (!sk::isValidUtf8(event.username) || !sk::isValidUtf8(event.id)) __builtin_trap();
  if (!sk::isValidUtf8(event.sender)) __builtin_trap();
  if (event.text && !sk::isValidUtf8(*event.text)) __builtin_trap();
  if (event.gift && !sk::isValidUtf8(*event.gift)) __builtin_trap();
  if (event.signal != sk::FeedSignal::refused && !event.refusal.empty()) __builtin_trap();
  if (event.refusal.size() > 303 || !sk::isValidUtf8(event.refusal)) __builtin_trap();
  return 0;
}
