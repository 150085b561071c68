#include "tokens/account_links.h"

#include <string>

#include "core/bot_state.h"
#include "tokens/steem_accounts_file.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

void handleLink(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (words.size() < 2)
    throw CommandFailure("!link needs a Steem account name: !link steemUsername");
  // Word 2 by position, whatever the first word is; the line is already lower-cased.
  std::string account = lowerCase(words[1]);
  state.steemAccounts.set(line.senderKey, account);
  services.files.save(kSteemAccountsFile, state);
  services.chat.sendMessage(line.sender + " has been linked to " + account);
}

}  // namespace sk
