/*
 * Ties BotState's steemAccounts table to its state file: one record holds the file name, the load
 * and save messages, and the functions that read, empty and write the table.
 */
#include "tokens/steem_accounts_file.h"

#include "core/flat_state_file.h"

namespace sk {

const StateFileKind kSteemAccountsFile{
    "steemAccounts.txt",
    "the viewers' linked Steem accounts",
    "steem accounts loaded!",
    "Could not find existing steem accounts file",
    "Could not save steem accounts",
    readFlatMember<&BotState::steemAccounts>,
    [](BotState& state) { state.steemAccounts.clear(); },
    "an empty table of linked accounts",
    writeFlatMember<&BotState::steemAccounts>,
};

std::string steemAccountsJson(const BotState& state) {
  return flatTableJson(state.steemAccounts);
}

}  // namespace sk
