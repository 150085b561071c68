#include "tokens/airdrop.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/draw_event.h"
#include "core/sender.h"
#include "tokens/entrants.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kNotRunning = "There is currently no airdrop running!!!!!!!!";

// A transfer that can no longer be settled by sending it again is left to the streamer.
void askToCheck(const SignedTransfer& sent, std::string_view why, Services& services) {
  services.console.failure(consoleSafe("The airdrop transfer of " + sent.quantity + " to " +
                                       sent.to + " " + std::string(why) +
                                       ": check the wallet history and pay it by hand if it is "
                                       "missing."));
}

void forgetPartialDraw(AirdropEvent& airdrop, Services& services) {
  for (const auto& [key, sent] : airdrop.unsettled) {
    askToCheck(sent, "was never confirmed and will not be sent again", services);
  }
  airdrop.unsettled.clear();
  airdrop.paid.clear();
  airdrop.share.reset();
}

void start(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (!isOperator(state.settings, line) || words.size() != 3) return;
  AirdropEvent& airdrop = state.airdrop;
  airdrop.entered.clear();
  forgetPartialDraw(airdrop, services);
  airdrop.running = true;
  airdrop.total = std::string(words[2]);
  services.chat.sendMessage("Airdrop now started for " + airdrop.total +
                            " BASED! - Use (!airdrop join) to enter the airdrop!");
}

void cancel(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) return;
  state.airdrop.running = false;
  state.airdrop.entered.clear();
  forgetPartialDraw(state.airdrop, services);
  services.chat.sendMessage("The airdrop has been cancelled!");
}

// The share is fixed by the first attempt at a draw, so a draw repeated after a failed transfer
// pays the entrants still unpaid exactly what the others got.
double shareOf(AirdropEvent& airdrop) {
  if (airdrop.share) return *airdrop.share;
  auto total = parseWholeNumber(airdrop.total);
  if (!total) throw CommandFailure("The airdrop total is not a whole number; nothing was paid");
  double share = static_cast<double>(*total) / static_cast<double>(airdrop.entered.size());
  airdrop.share = share;
  return share;
}

// A transfer whose answer was lost is kept as signed, so that the repeated draw can only send
// that same transaction again.
void pay(BotState& state, const std::string& key, double share, TokenWallet& wallet) {
  try {
    wallet.transfer(linkedAccount(state, key), share, "BASED", "Airdropppppp");
  } catch (TransferOutcomeUnknown& e) {
    state.airdrop.unsettled.insert_or_assign(key, std::move(e.transfer));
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
  AirdropEvent& airdrop = state.airdrop;
  for (const std::string& key : airdrop.entered.items()) {
    if (airdrop.paid.count(key) != 0) continue;
    if (auto unsettled = airdrop.unsettled.find(key); unsettled != airdrop.unsettled.end()) {
      settle(unsettled->second, wallet, services);
      airdrop.paid.insert(key);
      airdrop.unsettled.erase(unsettled);
      continue;
    }
    pay(state, key, share, wallet);
    airdrop.paid.insert(key);
  }
}

// Once a transfer has been made, or may have been, the airdrop is paying out: its entrants are
// closed and its share fixed, so that however many draws it takes, the total paid is the total
// announced. A draw whose every transfer was refused has paid nothing and leaves both open.
bool payingOut(const AirdropEvent& airdrop) {
  return airdrop.share.has_value();
}

void draw(BotState& state, const ChatLine&, Services& services) {
  AirdropEvent& airdrop = state.airdrop;
  TokenWallet& wallet = tokenWallet(services);
  double share = shareOf(airdrop);
  try {
    payEveryEntrant(state, share, wallet, services);
  } catch (...) {
    if (airdrop.paid.empty() && airdrop.unsettled.empty()) airdrop.share.reset();
    throw;
  }
  airdrop.entered.clear();
  airdrop.paid.clear();
  // Until the announcement is out the airdrop still runs, paid in full: it stays closed.
  services.chat.sendMessage("Everyone has just been given " + fractionText(share) + " BASED!");
  airdrop.running = false;
  airdrop.share.reset();
}

void join(BotState& state, const ChatLine& line, Services& services) {
  static constexpr JoinTexts kTexts{kNotRunning,
                                    "You have already entered the airdrop!!!!!!!!",
                                    " joined the airdrop",
                                    "Welcome to the airdrop! There are currently ",
                                    " people in the airdrop.",
                                    "The airdrop is being paid out; entries are closed."};
  joinLinkedEvent(state.airdrop, payingOut(state.airdrop), kTexts, state, line, services);
}

// With no entrants the airdrop stays running, so that it can still be joined and drawn.
constexpr DrawEvent kAirdrop{
    .usage = "Airdrop usage: (!airdrop) start | cancel | draw | join",
    .notRunning = kNotRunning,
    .fewestEntrants = 1,
    .tooFew = "There was no one to give anything to in the airdrop!",
    .tooFewEnds = false,
    .start = start,
    .cancel = cancel,
    .draw = draw,
    .join = join,
};

}  // namespace

void handleAirdrop(BotState& state, const ChatLine& line, Services& services) {
  routeDrawEvent(kAirdrop, state.airdrop, state, line, services);
}

}  // namespace sk
