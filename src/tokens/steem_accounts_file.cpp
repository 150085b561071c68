#include "tokens/steem_accounts_file.h"

#include "core/bot_state.h"
#include "store/flat_table_file.h"

namespace sk {

namespace {

bool readLinks(const std::string& text, BotState& state, std::string& problem) {
  OrderedMap<std::string> table;
  if (!readTextTable(text, table, problem)) return false;
  state.steemAccounts = std::move(table);
  return true;
}

}  // namespace

const StateFileKind kSteemAccountsFile{
    "steemAccounts.txt",
    "the viewers' linked Steem accounts",
    "steem accounts loaded!",
    "Could not find existing steem accounts file",
    "Could not save steem accounts",
    readLinks,
    [](BotState& state) { state.steemAccounts.clear(); },
    "an empty table of linked accounts",
    [](WritableFile& file, const BotState& state) {
      return writeFlatTable(file, state.steemAccounts);
    },
};

std::string steemAccountsJson(const BotState& state) {
  return flatTableJson(state.steemAccounts);
}

}  // namespace sk
