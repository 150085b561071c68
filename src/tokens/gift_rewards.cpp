/*
 * Pays a fixed BASED amount for certain gifts. A chat event's gift code is looked up in a table,
 * the sender's linked account is paid from the wallet, and the outcome goes to the console.
 * Failures travel as exceptions from the payment step and are all stopped in the entry function.
 */
#include "tokens/gift_rewards.h"

#include <string_view>

#include "core/bot_state.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

struct GiftReward {
  std::string_view code;
  double amount;
  std::string_view memo;
  std::string_view report;
};

constexpr GiftReward kRewards[] = {
    {"LEMON", 0.1, "Thanks for the Lemon!", " just got 0.1 BASED!"},
    {"ICE_CREAM", 1, "Thanks for the Ice Cream!", " just got 1 BASED!"},
    {"DIAMOND", 10, "Thanks for the Diamond!", " just got 10 BASED!"},
    {"NINJAGHINI", 100, "Thanks for the Ninjaghini!", " just got 100 BASED!"},
    {"NINJET", 1000, "Thanks for the Ninjet!", " just got 1000 BASED!"},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a gift that
// earns nothing. Codes must match exactly, capitals included.
const GiftReward* rewardFor(std::string_view code) {
  for (const auto& reward : kRewards) {
    if (reward.code == code) return &reward;
  }
  return nullptr;
}

void payReward(BotState& state, const ChatEvent& event, Services& services,
               const GiftReward& reward) {
  const std::string* account = state.steemAccounts.find(userKey(event.sender));
  if (account == nullptr) throw TransferFailure("no Steem account is linked to this viewer");
  if (services.wallet == nullptr) throw TransferFailure("the BASED wallet is not available");
  services.wallet->transfer(*account, reward.amount, "BASED", std::string(reward.memo));
}

}  // namespace

// Being noexcept, it would end the program if an exception got out, hence two layers: the inner
// try turns a failed payment into a description, and the outer one covers the reporting itself.
void giftTokenReward(BotState& state, const ChatEvent& event, Services& services) noexcept {
  if (!event.gift) return;
  const GiftReward* reward = rewardFor(*event.gift);
  if (reward == nullptr) return;
  try {
    std::string description;
    try {
      payReward(state, event, services, *reward);
      services.console.framed(consoleSafe(event.sender) + std::string(reward->report));
      return;
    } catch (const std::exception& e) {
      description = e.what();
    }
    services.console.failure(consoleSafe(description));
    services.console.line(consoleSafe(event.sender) +
                          " needs to link their steem! (!link steemUsername)");
  } catch (...) {
    // Reporting itself failed (out of memory): the gift stage still goes on.
  }
}

}  // namespace sk
