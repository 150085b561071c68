#pragma once
// Interfaces that production code and tests share; unit tests use the fakes in tests/support.
// Production implementations: HttpClient in src/net (http_client); ChatSink and ChatFeed in
// src/providers/dlive (chat_client, websocket_feed); TokenWallet in src/providers/steem
// (steem_wallet); SpeechEngine in src/speech/engines (espeak-ng, SAPI on Windows, through
// core/bot_speech_engine.h); Random and Ticker in src/core (system_random.h, sleep_ticker.h).
// src/loop wraps the chat sink (post_queue, echo_guard) and every service a handler is given
// (flush_before_blocking); src/speech wraps the engine (reported_speech), and the control room
// (src/control/room) records an action's answers through a sink of its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/errors.h"

namespace sk {

// Told once whether the service took a post (every piece of it): false when it refused it, the
// request failed on the post queue's sender, or the queue dropped or merged it.
using PostDelivered = std::function<void(bool taken)>;

// Posts one chat message as the bot. Throws PostFailure when the request cannot be made or the
// answer's body is not JSON; the post queue under a posting rate only queues the message and
// never throws it (its sender thread prints the failure). Safe to call from several threads at
// once.
class ChatSink {
 public:
  virtual ~ChatSink() = default;
  virtual void sendMessage(const std::string& text) = 0;
  // As sendMessage, and tells whether the service took the post: false for a refusal, which
  // sendMessage only reports. A sink that cannot tell says true.
  virtual bool deliver(const std::string& text) {
    sendMessage(text);
    return true;
  }
  // Posts and tells `delivered` whether the service took it. A sink that posts on the caller's
  // thread tells before it returns (and throws as sendMessage, without telling); the post queue
  // under a posting rate tells later, on the thread that calls runDelivered, so what it runs may
  // touch what only that thread touches.
  virtual void sendTracked(const std::string& text, PostDelivered delivered) {
    const bool taken = deliver(text);
    delivered(taken);
  }
  // On the event loop's thread, before each event: runs the delivery reports that came in since;
  // true when it ran any.
  virtual bool runDelivered() { return false; }
};

// What a frame tells about the subscription itself. Such a frame holds no chat line: for the
// loop's stages it is an event of kind none, which only the console reports.
enum class FeedSignal {
  none,
  acknowledged,  // connection_ack: the service took the connection (no frame acknowledges a start)
  refused,       // an "error" frame: the service refused the subscription (`refusal` says why)
};

// What the service tells of the channel besides chat lines and gifts.
enum class ChannelEventKind {
  follow,        // the sender followed the channel
  subscription,  // the sender subscribed; `months` says for how long
  host,          // the sender hosts the stream for `viewers` viewers
  deletion,      // a moderator deleted the messages `deletedIds`
  ban,           // the sender was banned from the chat
  moderator,     // the sender was made a moderator (`added`) or is one no longer
  chatMode,      // the chat's mode is now `mode`
};

struct ChannelEvent {
  ChannelEventKind kind = ChannelEventKind::follow;
  std::int64_t months = 0;
  std::int64_t viewers = 0;
  std::vector<std::string> deletedIds;  // the service's message ids, as sent
  bool added = false;
  std::string mode;  // as sent, bounded
};

// One decoded chat-feed event.
struct ChatEvent {
  std::optional<std::string> gift;  // gift code, e.g. "LEMON"
  std::optional<std::string> text;  // chat line as typed
  std::string sender;               // display name as received
  FeedSignal signal = FeedSignal::none;
  std::string refusal;  // the service's message for a refused subscription, bounded, as sent
  // A follow, subscription, host, deletion, ban, moderator change or chat-mode change. Such an
  // event holds no gift and no text. `sender` is the viewer it concerns (empty for a deletion
  // and a mode change).
  std::optional<ChannelEvent> channel;
  // About the message and its sender, as sent; empty (false) when the frame does not say.
  std::string id;        // the message's id on the service, which a deletion names
  std::string username;  // the sender's account name
  std::string roomRole;  // "Owner", "Moderator", "Member"
  std::string role;
  bool subscribing = false;
};

// The chat feed. connect() opens a new connection (replacing any earlier one) and sends the
// connection_init and start frames; receive() blocks for the next frame and decodes it. Both
// throw FeedFailure. hasPending() tells whether a further frame is already waiting, so the
// console can batch output while frames queue and flush when none does.
class ChatFeed {
 public:
  virtual ~ChatFeed() = default;
  virtual void connect() = 0;
  virtual ChatEvent receive() = 0;
  virtual bool hasPending() = 0;
};

struct HttpHeader {
  std::string name;
  std::string value;
};
struct HttpResponse {
  long status = 0;
  std::string body;
};

// HTTP client; throws HttpFailure when no answer arrives (connect failure, time limit, TLS).
// Plain http:// is only allowed to loopback hosts; certificates are always verified.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                            const std::string& body) = 0;
  // Plain GET, following redirects.
  virtual HttpResponse get(const std::string& url) = 0;
};

// A token amount: a number (whole, 0.1, or an airdrop share) or a prize as text.
using TokenAmount = std::variant<double, std::string>;

// A signed transfer that was sent but whose answer never came: the node may have applied it.
// It holds no secret, yet the transaction is never printed.
struct SignedTransfer {
  std::string to;
  std::string quantity;     // as sent, with the symbol: "2.50000000 BASED"
  std::string transaction;  // the exact signed transaction, to be sent again unchanged
};

// A transfer's outcome is unknown (time limit, connection lost, an answer that is not the node's
// own): it may have been made. Paying again must go through TokenWallet::resend of `transfer`,
// which the chain applies at most once, never through a new transfer.
struct TransferOutcomeUnknown : TransferFailure {
  TransferOutcomeUnknown(const std::string& what, SignedTransfer sent)
      : TransferFailure(what), transfer(std::move(sent)) {}
  SignedTransfer transfer;
};

// What sending an unsettled transfer again found out.
enum class ResendOutcome {
  applied,         // the node took it now
  alreadyApplied,  // the node knows it already: the first sending was applied
  expired,         // the transaction expired: sending it again can no longer tell
};

// Transfers tokens from the configured account. Returns when made; throws TransferFailure, or
// TransferOutcomeUnknown when it may have been made.
class TokenWallet {
 public:
  virtual ~TokenWallet() = default;
  virtual void transfer(const std::string& to, const TokenAmount& amount, const std::string& symbol,
                        const std::string& memo) = 0;
  // Sends an unsettled transfer again, unchanged. Throws TransferFailure when the node refuses it
  // for any other reason or gives no answer: it stays unsettled.
  virtual ResendOutcome resend(const SignedTransfer& transfer) = 0;
};

// Text to speech; speak() blocks until spoken (or written, under [tts] ttsOutput). Both throw
// SpeechFailure.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual void setVoice(const std::string& voiceId) = 0;
  virtual void speak(const std::string& text) = 0;
};

// Random source: coin() is 0 (win) or 1 (lose), uniform; pick(n) is uniform in [0, n).
class Random {
 public:
  virtual ~Random() = default;
  virtual int coin() = 0;
  virtual std::size_t pick(std::size_t n) = 0;
};

// The workers' tick: a second ([testing] tickMillis shortens it).
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void sleepTick() = 0;
};

}  // namespace sk
