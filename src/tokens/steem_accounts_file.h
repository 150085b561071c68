#pragma once
// steemAccounts.txt: the account links, viewer to Steem account, as one flat JSON object
// (store/flat_table_file.h).
#include <string>

#include "core/state_file_kind.h"

namespace sk {

extern const StateFileKind kSteemAccountsFile;

// The file's text for the state's links (tests).
std::string steemAccountsJson(const BotState& state);

}  // namespace sk
