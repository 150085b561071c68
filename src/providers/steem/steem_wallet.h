#pragma once
// The BASED wallet: Steem Engine token transfers signed with the account's active key and
// broadcast to a Steem node.
#include <memory>
#include <string>

#include "config/settings.h"
#include "core/seams.h"

namespace sk {

// Throws StartupError, which never shows the key, when activeKey does not decode. The HttpClient
// must outlive the wallet; its time limits bound every call.
std::unique_ptr<TokenWallet> createSteemWallet(const std::string& activeKey,
                                               const std::string& steemUsername, HttpClient& http,
                                               const Endpoints& endpoints);

}  // namespace sk
