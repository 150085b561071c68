/*
 * Builds the opening messages as JSON text and does no I/O itself. WebSocketChatFeed::connect
 * passes both strings to Session::open, which writes them in order, init first, once the WebSocket
 * handshake is done and without reading a reply in between. An acknowledgement or refusal shows up
 * later, through decodeFrame.
 */
#include "providers/dlive/subscription.h"

#include "util/json_text.h"

namespace sk {
namespace {

// Sent byte for byte as the service's web client sends it.
constexpr const char* kStreamMessageSubscription =
    R"(subscription StreamMessageSubscription($streamer: String!) {
  streamMessageReceived(streamer: $streamer) {
    type
    ... on ChatGift {
      id
      gift
      amount
      recentCount
      expireDuration
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatHost {
      id
      viewer
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatSubscription {
      id
      month
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatChangeMode {
      mode
    }
    ... on ChatText {
      id
      content
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatFollow {
      id
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatDelete {
      ids
    }
    ... on ChatBan {
      id
      ...VStreamChatSenderInfoFrag
    }
    ... on ChatModerator {
      id
      ...VStreamChatSenderInfoFrag
      add
    }
    ... on ChatEmoteAdd {
      id
      ...VStreamChatSenderInfoFrag
      emote
    }
  }
}

fragment VStreamChatSenderInfoFrag on SenderInfo {
  subscribing
  role
  roomRole
  sender {
    id
    username
    displayname
    avatar
    partnerStatus
  }
}
)";

}  // namespace

std::string connectionInitFrame() {
  JsonWriter json;
  json.beginObject();
  json.key("type").value("connection_init");
  json.key("payload").beginObject().endObject();
  json.endObject();
  return json.take();
}

std::string subscriptionStartFrame(const std::string& streamer) {
  JsonWriter json;
  json.beginObject();
  // A fixed id is enough because connect() starts one subscription per connection.
  json.key("id").value("1");
  json.key("type").value("start");
  json.key("payload").beginObject();
  // The streamer travels as the GraphQL variable $streamer, so the query text stays the same
  // constant for every channel.
  json.key("variables").beginObject().key("streamer").value(streamer).endObject();
  json.key("extensions").beginObject().endObject();
  // Must match the operation name declared in kStreamMessageSubscription; rename both together.
  json.key("operationName").value("StreamMessageSubscription");
  json.key("query").value(kStreamMessageSubscription);
  // Closes payload; the next call closes the frame.
  json.endObject();
  json.endObject();
  return json.take();
}

}  // namespace sk
