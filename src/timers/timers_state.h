#pragma once
// What the timed message and the timers hold, shared between the loop's thread (their chat
// commands, the control room's actions) and their one worker. Plain data: it includes only the
// standard library, so BotState can hold it without knowing the timers' code.
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sk {

// The one message of !timedmsg, kept in memory only: the timers' worker posts it once its count
// of ticks since its last post is greater than minutes x 60, whatever the chat says.
struct TimedMessage {
  std::string text;
  std::int64_t minutes = 0;
};

// A repeating message kept in timers.txt: its texts are posted in turn, each after `minutes` have
// passed and `minLines` viewer chat lines (at least one) have been seen since the timer's last
// post.
struct Timer {
  // The interval in seconds must stay within 64 bits.
  static constexpr std::int64_t kLongestMinutes = std::numeric_limits<std::int64_t>::max() / 60;

  std::string name;  // one word, lower-cased
  std::int64_t minutes = 1;
  std::int64_t minLines = 0;
  bool on = true;
  std::vector<std::string> texts;  // never empty
  std::size_t next = 0;            // the text posted next

  // Not saved: counted since the timer's last post, or since it was loaded, added or turned on.
  std::int64_t seconds = 0;  // stops at the interval
  std::int64_t lines = 0;    // stops at minLines (at 1 when minLines is 0)
};

struct TimersState {
  // The timers, in the order added, and beside them the timed message (the one reserved timer:
  // never saved, never listed, never named), shared with their one worker under lock; changed
  // wakes the worker (a condition_variable_any, so its wait can also end on the worker's
  // stop_token) when a timer is turned on or added, when a line lets a waiting one post, or
  // when the timed message is set.
  std::mutex lock;  // guards list and timedMessage; held for each write of timers.txt
  std::condition_variable_any changed;
  std::vector<Timer> list;
  std::optional<TimedMessage> timedMessage;
};

}  // namespace sk
