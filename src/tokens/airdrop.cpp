#include "tokens/airdrop.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "tokens/entrants.h"

namespace sk {
namespace {

constexpr const char* kNotRunning = "There is currently no airdrop running!!!!!!!!";

// A transfer that can no longer be settled by sending it again is left to the streamer.
void askToCheck(const SignedTransfer& sent, std::string_view why, Services& services) {
  services.console.line(consoleSafe("The airdrop transfer of " + sent.quantity + " to " + sent.to +
                                    " " + std::string(why) +
                                    ": check the wallet history and pay it by hand if it is "
                                    "missing."));
}

void forgetPartialDraw(BotState& state, Services& services) {
  for (const auto& [key, sent] : state.airdropUnsettled) {
    askToCheck(sent, "was never confirmed and will not be sent again", services);
  }
  state.airdropUnsettled.clear();
  state.airdropPaid.clear();
  state.airdropShare.reset();
}

void start(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (!isOperator(state.settings, line.senderKey) || words.size() != 3) return;
  state.airdropEntered.clear();
  forgetPartialDraw(state, services);
  state.airdrop = true;
  state.airdropTotal = std::string(words[2]);
  services.chat.sendMessage("Airdrop now started for " + state.airdropTotal +
                            " BASED! - Use (!airdrop join) to enter the airdrop!");
}

void cancel(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line.senderKey)) return;
  state.airdrop = false;
  state.airdropEntered.clear();
  forgetPartialDraw(state, services);
  services.chat.sendMessage("The airdrop has been cancelled!");
}

// The share is fixed by the first attempt at a draw, so a draw repeated after a failed transfer
// pays the entrants still unpaid exactly what the others got.
double shareOf(BotState& state) {
  if (state.airdropShare) return *state.airdropShare;
  auto total = parseWholeNumber(state.airdropTotal);
  if (!total) throw CommandFailure("The airdrop total is not a whole number; nothing was paid");
  double share = static_cast<double>(*total) / static_cast<double>(state.airdropEntered.size());
  state.airdropShare = share;
  return share;
}

// A transfer whose answer was lost is kept as signed, so that the repeated draw can only send
// that same transaction again.
void pay(BotState& state, const std::string& key, double share, TokenWallet& wallet) {
  try {
    wallet.transfer(linkedAccount(state, key), share, "BASED", "Airdropppppp");
  } catch (TransferOutcomeUnknown& e) {
    state.airdropUnsettled.insert_or_assign(key, std::move(e.transfer));
    throw TransferFailure(std::string(e.what()) +
                          "; a repeated draw sends that same transaction again, never a new one");
  }
}

// Throws while the node neither confirms nor rules out the first sending: the entrant stays
// unsettled. Once the transaction has expired it is never sent again, nor a new one.
void settle(const SignedTransfer& sent, TokenWallet& wallet, Services& services) {
  if (wallet.resend(sent) == ResendOutcome::expired) {
    askToCheck(sent, "could not be confirmed before it expired and was not sent again", services);
  }
}

// Each entrant is recorded as paid the moment the transfer returns: a failure part way leaves
// the airdrop running, and a repeated draw must never pay anyone twice.
void payEveryEntrant(BotState& state, double share, TokenWallet& wallet, Services& services) {
  for (const std::string& key : state.airdropEntered.items()) {
    if (state.airdropPaid.count(key) != 0) continue;
    if (auto unsettled = state.airdropUnsettled.find(key);
        unsettled != state.airdropUnsettled.end()) {
      settle(unsettled->second, wallet, services);
      state.airdropPaid.insert(key);
      state.airdropUnsettled.erase(unsettled);
      continue;
    }
    pay(state, key, share, wallet);
    state.airdropPaid.insert(key);
  }
}

// Once a transfer has been made, or may have been, the airdrop is paying out: its entrants are
// closed and its share fixed, so that however many draws it takes, the total paid is the total
// announced. A draw whose every transfer was refused has paid nothing and leaves both open.
bool payingOut(const BotState& state) {
  return state.airdropShare.has_value();
}

void draw(BotState& state, const ChatLine& line, Services& services) {
  if (!state.airdrop) {
    services.chat.sendMessage(addressed(line, kNotRunning));
    return;
  }
  if (!isOperator(state.settings, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You do not have permission!"));
    return;
  }
  if (state.airdropEntered.empty()) {
    services.chat.sendMessage("There was no one to give anything to in the airdrop!");
    return;
  }
  TokenWallet& wallet = tokenWallet(services);
  double share = shareOf(state);
  try {
    payEveryEntrant(state, share, wallet, services);
  } catch (...) {
    if (state.airdropPaid.empty() && state.airdropUnsettled.empty()) state.airdropShare.reset();
    throw;
  }
  state.airdropEntered.clear();
  state.airdropPaid.clear();
  // Until the announcement is out the airdrop still runs, paid in full: it stays closed.
  services.chat.sendMessage("Everyone has just been given " + fractionText(share) + " BASED!");
  state.airdrop = false;
  state.airdropShare.reset();
}

void join(BotState& state, const ChatLine& line, Services& services) {
  static constexpr JoinTexts kTexts{kNotRunning,
                                    "You have already entered the airdrop!!!!!!!!",
                                    " joined the airdrop",
                                    "Welcome to the airdrop! There are currently ",
                                    " people in the airdrop.",
                                    "The airdrop is being paid out; entries are closed."};
  joinLinkedEvent(state.airdrop, payingOut(state), state.airdropEntered, kTexts, state, line,
                  services);
}

}  // namespace

void handleAirdrop(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (words.size() == 1) {
    services.chat.sendMessage(
        addressed(line, "Airdrop usage: (!airdrop) start | cancel | draw | join"));
    return;
  }
  if (words.size() < 2) return;
  std::string_view action = words[1];
  if (action == "start") {
    start(state, line, services);
  } else if (action == "cancel") {
    cancel(state, line, services);
  } else if (action == "draw") {
    draw(state, line, services);
  } else if (action == "join") {
    join(state, line, services);
  }
}

}  // namespace sk
