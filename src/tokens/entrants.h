#pragma once
// What the airdrop and the token lottery share: the wallet they pay from and the linked account
// an entrant is paid to.
#include <string>

#include "core/bot_state.h"
#include "core/services.h"

namespace sk {

// Throws CommandFailure while token rewards have no wallet.
TokenWallet& tokenWallet(Services& services);

// The entrant's linked account at the time of the draw; throws TransferFailure when there is none.
const std::string& linkedAccount(const BotState& state, const std::string& key);

}  // namespace sk
