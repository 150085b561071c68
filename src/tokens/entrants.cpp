#include "tokens/entrants.h"

#include "core/errors.h"

namespace sk {

TokenWallet& tokenWallet(Services& services) {
  if (services.wallet == nullptr) throw CommandFailure("the BASED wallet is not available");
  return *services.wallet;
}

const std::string& linkedAccount(const BotState& state, const std::string& key) {
  const std::string* account = state.steemAccounts.find(key);
  if (account == nullptr) throw TransferFailure(key + " has no linked Steem account");
  return *account;
}

}  // namespace sk
