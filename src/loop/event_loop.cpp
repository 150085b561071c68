#include "loop/event_loop.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "config/settings.h"
#include "core/bot_state.h"
#include "core/points_file.h"
#include "core/sender.h"
#include "loop/post_queue.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

constexpr std::chrono::milliseconds kFirstPause{500};
constexpr std::chrono::milliseconds kLongestPause{30000};
// After a reconnect the service refuses the same subscription again: one report a minute, whatever
// its message says, is enough to tell the streamer what to mend.
constexpr auto kRefusalQuietTime = std::chrono::minutes(1);

// "0.4 s", "12 s": tenths only where they matter to someone watching the console.
std::string secondsText(std::chrono::milliseconds pause) {
  const long long tenths = (pause.count() + 50) / 100;
  if (tenths >= 100) return std::to_string((tenths + 5) / 10) + " s";
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

double defaultJitter() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

Backoff::Backoff(Sleep sleep, std::function<double()> jitter)
    : sleep_(std::move(sleep)), jitter_(jitter ? std::move(jitter) : defaultJitter) {}

std::chrono::milliseconds Backoff::nextDelay() const {
  if (attempt_ == 0) return std::chrono::milliseconds(0);
  auto delay = kFirstPause;
  for (int i = 1; i < attempt_ && delay < kLongestPause; ++i) delay *= 2;
  return std::min(delay, kLongestPause);
}

std::chrono::milliseconds Backoff::upcomingPause() {
  if (!upcoming_) {
    auto delay = nextDelay();
    // Spread reconnects of many bots over the last fifth of the pause.
    double factor = delay.count() == 0 ? 0.0 : 0.8 + 0.2 * jitter_();
    upcoming_ = std::chrono::milliseconds(static_cast<long long>(delay.count() * factor));
  }
  return *upcoming_;
}

void Backoff::pause() {
  auto delay = upcomingPause();
  upcoming_.reset();
  ++attempt_;
  if (delay.count() > 0) sleep_(delay);
}

EventLoop::EventLoop(BotState& state, Services& services, ChatFeed& feed, LoopParts parts,
                     EchoGuard* echo, Backoff backoff, RepeatLimiter::Clock clock)
    : state_(state),
      flushFirst_(services),
      services_(flushFirst_.services()),
      feed_(feed),
      parts_(std::move(parts)),
      echo_(echo),
      backoff_(std::move(backoff)),
      refusals_(kRefusalQuietTime, std::move(clock)) {}

void EventLoop::createConnection() {
  services_.console.framed("Creating connection");
  services_.console.flush();
  connectionAcknowledged_ = false;
  feed_.connect();
  if (observer_) observer_->feedOpen();
}

void EventLoop::handleEvent(const ChatEvent& event) {
  if (event.signal != FeedSignal::none) reportSignal(event);
  if (event.channel) channelStage(event);
  if (event.gift) giftStage(event);
  if (!event.text) return;

  // Text stage (level 2).
  ChatLine line = ChatLine::make(*event.text, event.sender);
  line.roomRole = event.roomRole;
  line.subscribing = event.subscribing;
  // The service echoes the bot's own posts back; answering them would loop.
  const bool ownPost = echo_ && echo_->takeEcho(*event.text);
  if (observer_) observer_->chatLine(event, ownPost);
  services_.console.line(consoleSafe(event.sender) + ": " + consoleSafe(*event.text));
  if (ownPost) return;
  if (state_.settings.tts && parts_.chatSpeech) {
    try {
      parts_.chatSpeech(line, services_);
    } catch (const std::exception&) {
      return;  // the line is then not a chat line: no engagement, no commands
    }
  }

  recordEngagement(line);
  if (parts_.viewerLine) parts_.viewerLine(state_, line);
  // Every answer to this line waits in its asker's room under a posting rate: an operator's
  // before the viewers' flood, a viewer's within that viewer's bound.
  const bool fromOperator = isOperator(state_.settings, line);
  PostOriginScope origin(
      {fromOperator ? PostRoom::operators : PostRoom::viewers, fromOperator ? "" : line.senderKey});
  // Timed-message stage (level 3): it answers its own failures; what escapes goes to level 0.
  timedStage(line);
  commandStage(line);
}

void EventLoop::reportSignal(const ChatEvent& event) {
  if (event.signal == FeedSignal::acknowledged) {
    if (std::exchange(connectionAcknowledged_, true)) return;
    const bool again = std::exchange(acknowledgedBefore_, true);
    services_.console.line(
        (again ? "Connected again: following the chat of " : "Connected: following the chat of ") +
        consoleSafe(state_.settings.streamerBlockchainUsername));
    return;
  }
  // The service's message is outside input: the decoder bounded it, the console must not obey it.
  if (!refusals_.allow("subscription refused")) return;
  std::string what = "The chat service refused the subscription";
  what += event.refusal.empty() ? " and gave no reason" : ": " + consoleSafe(event.refusal);
  if (what.back() != '.') what += '.';
  services_.console.failure(
      what +
      " Check streamerBlockchainUsername in config.ini (the name in your channel's address).");
}

bool EventLoop::giftStage(const ChatEvent& event) {
  const Settings& settings = state_.settings;
  if (observer_) observer_->gift(event);
  services_.console.line(consoleSafe(event.sender) + " send a " + consoleSafe(*event.gift));
  try {
    if (settings.enableBased && settings.autoLinoToBased && parts_.gift.tokenReward)
      parts_.gift.tokenReward(state_, event, services_);
    if (settings.enablePoints && parts_.gift.giftPoints) {
      std::scoped_lock lock(state_.ledgerLock);
      parts_.gift.giftPoints(state_, event, services_);
      services_.files.save(kPointsFile, state_);
    }
    if (settings.ttsForDonations && !event.gift->empty() && parts_.gift.donationSpeech)
      parts_.gift.donationSpeech(event, services_);
  } catch (const std::exception&) {
    return false;  // level 1: the gift stage ends, nothing printed
  }
  return true;
}

void EventLoop::channelStage(const ChatEvent& event) {
  if (observer_) observer_->channelEvent(event);
  if (!parts_.channelEvents) return;
  try {
    parts_.channelEvents(state_, event, services_);
  } catch (const SpeechFailure&) {
    // ReportedSpeech has printed why.
  } catch (const std::exception& e) {
    services_.console.failure(consoleSafe(e.what()));
  }
}

void EventLoop::timedStage(const ChatLine& line) {
  const DispatchRow& stage = parts_.timedStage;
  if (!stage.handler || (stage.test && !stage.test(state_, line))) return;
  stage.handler(state_, line, services_);
  if (observer_) observer_->commandRan(stage);
}

void EventLoop::recordEngagement(const ChatLine& line) {
  if (line.senderKey.empty()) return;
  std::scoped_lock lock(state_.ledgerLock);
  state_.engagementList.add(line.senderKey);
}

void EventLoop::commandStage(const ChatLine& line) {
  if (line.empty()) return;
  const Settings& settings = state_.settings;
  for (const DispatchRow& row : parts_.table) {
    if (row.gate == Gate::Points && !settings.enablePoints) continue;
    if (row.gate == Gate::Tokens && !settings.enableBased) continue;
    if (!row.test(state_, line)) continue;
    try {
      row.handler(state_, line, services_);
    } catch (const std::exception& e) {
      if (observer_) observer_->commandRan(row);
      services_.console.failure(consoleSafe(e.what()));
      return;  // level 4: the rest of the table is skipped for this line
    }
    if (observer_) observer_->commandRan(row);
  }
}

void EventLoop::step() {
  try {
    ChatEvent event = feed_.receive();
    backoff_.reset();
    // What the posts given earlier brought (a paid answer taken) is settled before this event
    // is handled, so it sees it.
    if (services_.chat.runDelivered() && observer_) observer_->commandRan(parts_.deliveryReports);
    handleEvent(event);
  } catch (const std::exception& e) {
    if (observer_) observer_->feedLost(e.what());
    reconnect();  // level 0
  }
  if (observer_) observer_->betweenFrames();
  if (feed_.hasPending()) return;
  if (parts_.channelBatchEnd) {
    try {
      parts_.channelBatchEnd(state_, services_);
    } catch (const SpeechFailure&) {
      // ReportedSpeech has printed why.
    } catch (const std::exception& e) {
      services_.console.failure(consoleSafe(e.what()));
    }
  }
  services_.console.flush();
}

void EventLoop::reconnect() {
  // Mid-stream the bot never gives up: a network drop must not end the stream's bot.
  for (;;) {
    if (observer_) observer_->reconnecting(backoff_.attempt() + 1, backoff_.upcomingPause());
    backoff_.pause();
    try {
      createConnection();
      return;
    } catch (const std::exception& e) {
      const std::string what = consoleSafe(e.what());
      services_.console.failureNow(what + "; next try in " + secondsText(backoff_.upcomingPause()),
                                   what);
    }
  }
}

void EventLoop::run() {
  for (;;) step();
}

}  // namespace sk
