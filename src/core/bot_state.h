#pragma once
// The one record of run-time state. Owned by the main thread; the ledger and the engagement list
// are shared with the activity worker under ledgerLock, the timed message with its worker under
// timedLock.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ordered_map.h"
#include "core/seams.h"
#include "core/settings.h"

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

struct BotState {
  Settings settings;

  // Guarded by ledgerLock: the points ledger and the engagement list.
  std::mutex ledgerLock;
  Ledger points;
  KeyList engagementList;

  // Custom commands: name -> answer, in table order.
  OrderedMap<std::string> commands;

  // Timed message, handed to its worker under timedLock; timedChanged wakes the worker (a
  // condition_variable_any, so its wait can also end on the worker's stop_token).
  std::mutex timedLock;
  std::condition_variable_any timedChanged;
  std::optional<TimedMessage> timedMessage;

  // Points lottery.
  bool lottery = false;
  KeyList entered;
  std::string lotteryPrize;

  // Giveaway (tickets: one element per ticket, in the order bought).
  bool giveaway = false;
  std::int64_t ticketPrice = 0;
  std::vector<std::string> giveawayEntered;

  // Account links: userKey -> lower-cased Steem account.
  OrderedMap<std::string> steemAccounts;

  // Airdrop. airdropPaid holds the entrants already paid by a draw that failed part way, and
  // airdropShare the share that draw computed, so a repeated draw never pays anyone twice.
  bool airdrop = false;
  KeyList airdropEntered;
  std::string airdropTotal;
  std::unordered_set<std::string> airdropPaid;
  std::optional<double> airdropShare;
  // Entrants whose transfer went out without an answer: the exact signed transaction, which a
  // repeated draw sends again (the chain applies one transaction id once) instead of a new one.
  std::map<std::string, SignedTransfer> airdropUnsettled;

  // Token lottery.
  bool basedLottery = false;
  KeyList basedEntered;
  std::string basedLotteryPrize;
  // The prize has been paid, or may have been: the draw is over but for its announcement.
  bool basedPrizeSent = false;
};

}  // namespace sk
