#pragma once
// The one record of run-time state. Owned by the main thread; the ledger and the engagement list
// are shared with the activity worker under ledgerLock, the timed message with its worker under
// timedLock, the timers with theirs under timersLock.
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "core/command_settings.h"
#include "core/seams.h"
#include "util/ordered_map.h"

namespace sk {

// Ordered list of distinct keys with O(1) membership.
class KeyList {
 public:
  // Appends when absent; returns whether it was appended.
  bool add(const std::string& key) {
    if (!set_.insert(key).second) return false;
    order_.push_back(key);
    return true;
  }
  bool contains(const std::string& key) const { return set_.count(key) != 0; }
  void clear() {
    order_.clear();
    set_.clear();
  }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const std::vector<std::string>& items() const { return order_; }

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> set_;
};

using Ledger = OrderedMap<std::int64_t>;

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

// What every operator-run draw event holds: whether it runs, and who entered.
template <typename Entrants>
struct DrawEventState {
  bool running = false;
  Entrants entered;
};

struct PointsLotteryEvent : DrawEventState<KeyList> {
  std::string prize;
};

// One element of `entered` per ticket, in the order bought.
struct GiveawayEvent : DrawEventState<std::vector<std::string>> {
  std::int64_t ticketPrice = 0;
};

struct AirdropEvent : DrawEventState<KeyList> {
  std::string total;
  // The entrants already paid by a draw that failed part way, and the share it computed, so a
  // repeated draw never pays anyone twice. A share is set from the first transfer made (or that
  // may have been made) until the airdrop ends: entries are closed meanwhile.
  std::unordered_set<std::string> paid;
  std::optional<double> share;
  // Entrants whose transfer went out without an answer: the exact signed transaction, which a
  // repeated draw sends again (the chain applies one transaction id once) instead of a new one.
  std::map<std::string, SignedTransfer> unsettled;
};

struct TokenLotteryEvent : DrawEventState<KeyList> {
  std::string prize;
  // While it runs: the prize has been paid, or may have been, and only the announcement is
  // missing; entries are closed.
  bool prizeSent = false;
};

struct BotState {
  Settings settings;

  // Guarded by ledgerLock: the points ledger and the engagement list.
  std::mutex ledgerLock;  // guards points and engagementList; held for each write of points.txt
  Ledger points;
  KeyList engagementList;

  // Custom commands: name -> answer, in table order.
  OrderedMap<std::string> commands;
  // What a streamer set for some of them (commandSettings.txt), by the command's stored name.
  CommandSettingsTable commandSettings;
  // Held by every change of commandSettings (all on the loop's thread) and by the background
  // writer of commandSettings.txt while it serialises the table; reads on the loop's thread need
  // not hold it.
  std::mutex commandSettingsLock;
  // commandSettings.txt was there but could not be read: custom commands answer only operators
  // and the file is not replaced until it is mended and the bot restarted.
  bool commandSettingsUnreadable = false;
  // The stream's uptime as custom commands' $(uptime) last found it (wall clock ms; 0: never), so
  // that a flood of answers asks the playlist server once per short while.
  std::mutex uptimeLock;  // guards uptimeText and uptimeAtMs
  std::string uptimeText;
  std::int64_t uptimeAtMs = 0;

  // Timed message, handed to its worker under timedLock; timedChanged wakes the worker (a
  // condition_variable_any, so its wait can also end on the worker's stop_token).
  std::mutex timedLock;  // guards timedMessage
  std::condition_variable_any timedChanged;
  std::optional<TimedMessage> timedMessage;

  // Timers, in the order added, shared with their worker under timersLock; timersChanged wakes the
  // worker when a timer is turned on or added, or when a line lets a waiting one post.
  std::mutex timersLock;  // guards timers; held for each write of timers.txt
  std::condition_variable_any timersChanged;
  std::vector<Timer> timers;

  PointsLotteryEvent lottery;
  GiveawayEvent giveaway;

  // Account links: userKey -> lower-cased Steem account.
  OrderedMap<std::string> steemAccounts;

  // Who has earned a follow's points (followers.txt): account name (the display key for a follow
  // without one) -> when, in wall-clock ms. Kept across restarts so a follow cannot be farmed.
  // The event stage's alone, on the loop's thread.
  Ledger followers;

  AirdropEvent airdrop;
  TokenLotteryEvent basedLottery;
};

}  // namespace sk
