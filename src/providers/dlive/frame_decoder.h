#pragma once
// Turns one chat-feed frame into a ChatEvent. This is the bot's hot path: every frame of a busy
// channel passes through it.
#include <string_view>

#include "core/seams.h"

namespace sk {

// The first element of payload.data.streamMessageReceived: a gift event when it has a string
// "gift" and a "sender" object with a string "displayname", a text event when it has a string
// "content" and that sender (both can hold). Anything else is kind none. A frame whose "type" is
// "connection_ack" also signals FeedSignal::acknowledged; one whose "type" is "error" signals
// FeedSignal::refused, with the string payload.message (or, for a list of errors, the first one's
// "message") as the refusal: at most 300 bytes of it, whole characters, "..." after a cut. A frame
// that is not a well-formed JSON document in valid UTF-8 throws FeedFailure.
ChatEvent decodeFrame(std::string_view frame);

}  // namespace sk
