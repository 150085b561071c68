/*
 * Gives events that pay linked accounts their common steps: finding the wallet, finding an
 * entrant's account and letting a viewer join. The lookups throw, while a refused join is answered
 * in chat and changes nothing.
 */
#include "tokens/entrants.h"

#include "util/errors.h"
#include "util/text.h"

namespace sk {

TokenWallet& tokenWallet(Services& services) {
  if (services.wallet == nullptr) throw CommandFailure("the BASED wallet is not available");
  return *services.wallet;
}

// Returns a reference into the state's own accounts, not a copy.
const std::string& linkedAccount(const BotState& state, const std::string& key) {
  const std::string* account = state.steemAccounts.find(key);
  if (account == nullptr) throw TransferFailure(key + " has no linked Steem account");
  return *account;
}

void joinLinkedEvent(DrawEventState<KeyList>& event, bool closed, const JoinTexts& texts,
                     const BotState& state, const ChatLine& line, Services& services) {
  if (!event.running) {
    services.chat.sendMessage(addressed(line, texts.notRunning));
    return;
  }
  // Tested before `closed`, so a viewer who is already in hears that even after paying has begun.
  if (event.entered.contains(line.senderKey)) {
    services.chat.sendMessage(addressed(line, texts.alreadyEntered));
    return;
  }
  if (closed) {
    services.chat.sendMessage(addressed(line, texts.closed));
    return;
  }
  const std::string* account = state.steemAccounts.find(line.senderKey);
  if (account == nullptr) {
    services.chat.sendMessage(
        addressed(line, "You're not linked to your steem! (!link steemUsername)"));
    return;
  }
  services.console.line(consoleSafe(*account) + texts.joinedConsole);
  // Added before the welcome is built, so the count includes the newcomer: the first to join sees
  // 1.
  event.entered.add(line.senderKey);
  services.chat.sendMessage(
      addressed(line, texts.welcome + std::to_string(event.entered.size()) + texts.peopleIn));
}

}  // namespace sk
