#pragma once
// The one record of run-time state. Owned by the main thread; the ledger and the engagement list
// are shared with the activity worker under ledgerLock, the timers' state with their workers under
// its own locks. A feature's state is held as a Part, made here and declared in its own header.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "core/part.h"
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

struct CustomCommandsState;
struct TimersState;

struct BotState {
  BotState();
  ~BotState();
  BotState(const BotState&) = delete;
  BotState& operator=(const BotState&) = delete;

  Settings settings;

  // Guarded by ledgerLock: the points ledger and the engagement list.
  std::mutex ledgerLock;  // guards points and engagementList; held for each write of points.txt
  Ledger points;
  KeyList engagementList;

  // Custom commands: name -> answer, in table order.
  OrderedMap<std::string> commands;
  // Their settings and their $(uptime) cache (commands/custom_commands_state.h).
  Part<CustomCommandsState> custom;

  // The timed message and the timers (timers/timers_state.h).
  Part<TimersState> timers;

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
