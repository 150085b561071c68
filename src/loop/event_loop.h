#pragma once
// The chat event loop: for each frame, the gift stage (level 1), the text stage (level 2),
// engagement, the timed-message stage (level 3) and the command stage (level 4), all inside level
// 0, which opens a new feed connection. Reconnects back off (first retry at once, then 0.5 s
// doubling to 30 s, with jitter), reset once a frame decodes. The console says when the service
// acknowledges a connection and why it refused a subscription.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "core/seams.h"
#include "core/services.h"
#include "loop/dispatch.h"
#include "loop/echo_guard.h"
#include "loop/flush_before_blocking.h"
#include "util/repeat_limiter.h"

namespace sk {

struct BotState;

struct GiftStage {
  // Token reward (called only when token rewards and autoLinoToBased are on); never throws out.
  std::function<void(BotState&, const ChatEvent&, Services&)> tokenReward;
  // Gift points, called with ledgerLock held while the points economy is on.
  std::function<void(BotState&, const ChatEvent&, Services&)> giftPoints;
  // Donation speech, called when ttsForDonations is on and the gift code is not empty.
  std::function<void(const ChatEvent&, Services&)> donationSpeech;
};

struct LoopParts {
  DispatchTable table;
  // The !timedmsg stage, a row run after its test on every chat line (no gate): it answers its own
  // failures; what it throws goes to level 0.
  DispatchRow timedStage;
  // The delivery reports the loop runs before each event (answers the service took later, under
  // a posting rate), as a row of their own for the observer: told, with what the reports may
  // change, whenever any ran. Only its name and changes are used.
  DispatchRow deliveryReports;
  // Chat speech of the text stage, called when tts is on; throws SpeechFailure.
  std::function<void(const ChatLine&, Services&)> chatSpeech;
  GiftStage gift;
  // Follows, subscriptions, hosts, deletions, bans, moderator and chat-mode changes: thanks,
  // points and console lines, as the [events] section asks (absent without the section). What it
  // throws is printed and ends that event's stage.
  std::function<void(BotState&, const ChatEvent&, Services&)> channelEvents;
  // When no further frame waits (the end of a batch): what the event stage gathered over the
  // batch, thanked and saved once. Its failures are printed like the event stage's.
  std::function<void(BotState&, Services&)> channelBatchEnd;
  // Called once for each viewer chat line, after the echo check and the chat speech, before the
  // command stage (the timers count lines with it); it must not throw.
  std::function<void(BotState&, const ChatLine&)> viewerLine;
};

// Watches the loop for the control room. Every call comes from the loop's thread; a line is told
// before it is printed. Failures are told through the console's line kinds, not here. Without an
// observer the loop pays a null test per event.
class LoopObserver {
 public:
  virtual ~LoopObserver() = default;
  virtual void chatLine(const ChatEvent& event, bool ownPost) = 0;
  virtual void gift(const ChatEvent& event) = 0;
  // A follow, subscription, host, deletion, ban, moderator or chat-mode change (event.channel),
  // told whether or not the [events] section is there, before the event's own stage runs.
  virtual void channelEvent(const ChatEvent& event) = 0;
  // A row (or the timed-message stage) ran, whether or not it failed; row.changes says what it
  // may have changed.
  virtual void commandRan(const DispatchRow& row) = 0;
  virtual void feedOpen() = 0;
  virtual void feedLost(std::string_view why) = 0;
  virtual void reconnecting(int attempt, std::chrono::milliseconds nextTry) = 0;
  // Between frames: queued work from outside the loop runs here.
  virtual void betweenFrames() = 0;
};

class Backoff {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  explicit Backoff(Sleep sleep, std::function<double()> jitter = nullptr);
  // Pauses before the next connection attempt: none for the first, then 0.5 s doubling to 30 s.
  void pause();
  void reset() {
    attempt_ = 0;
    upcoming_.reset();
  }
  int attempt() const { return attempt_; }
  std::chrono::milliseconds nextDelay() const;
  // The jittered pause that the next pause() will sleep, drawn once so a report can name it.
  std::chrono::milliseconds upcomingPause();

 private:
  Sleep sleep_;
  std::function<double()> jitter_;  // in [0, 1)
  int attempt_ = 0;
  std::optional<std::chrono::milliseconds> upcoming_;
};

class EventLoop {
 public:
  // The stages and handlers see `services` through FlushBeforeBlocking: a line printed for an
  // event is on the console before anything that event causes can block.
  // `clock` times the refusal reports (at most one a minute).
  EventLoop(BotState& state, Services& services, ChatFeed& feed, LoopParts parts, EchoGuard* echo,
            Backoff backoff, RepeatLimiter::Clock clock = std::chrono::steady_clock::now);

  // Prints the three "Creating connection" lines and opens the feed; throws FeedFailure.
  void createConnection();
  // The whole handling of one event, levels 1 to 4; a failure no inner level takes escapes. A
  // feed signal is only reported: the first acknowledgement of each connection, and a refused
  // subscription (at most once a minute, with what to check).
  void handleEvent(const ChatEvent& event);
  // Receives and handles one frame; on a level-0 failure reconnects (retrying with backoff until
  // the feed is back). Flushes the console when no further frame is waiting.
  void step();
  [[noreturn]] void run();
  void setObserver(LoopObserver* observer) { observer_ = observer; }
  // The services the stages are given (they flush the console before blocking) and the parts, for
  // work run on the loop's thread from outside it (the control room's actions).
  Services& services() { return services_; }
  const LoopParts& parts() const { return parts_; }

 private:
  void reportSignal(const ChatEvent& event);
  bool giftStage(const ChatEvent& event);
  void channelStage(const ChatEvent& event);
  void timedStage(const ChatLine& line);
  void recordEngagement(const ChatLine& line);
  void commandStage(const ChatLine& line);
  void reconnect();

  BotState& state_;
  FlushBeforeBlocking flushFirst_;
  Services& services_;  // flushFirst_'s view
  ChatFeed& feed_;
  LoopParts parts_;
  EchoGuard* echo_;
  Backoff backoff_;
  LoopObserver* observer_ = nullptr;
  bool acknowledgedBefore_ = false;      // some connection of this run was acknowledged
  bool connectionAcknowledged_ = false;  // the current connection was
  RepeatLimiter refusals_;
};

}  // namespace sk
