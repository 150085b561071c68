#pragma once
// What the airdrop and the token lottery share: the wallet they pay from and the linked account
// an entrant is paid to.
#include <string>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

// Throws CommandFailure while token rewards have no wallet.
TokenWallet& tokenWallet(Services& services);

// The entrant's linked account at the time of the draw; throws TransferFailure when there is none.
const std::string& linkedAccount(const BotState& state, const std::string& key);

// The answers of one event's join action.
struct JoinTexts {
  const char* notRunning;      // "There is currently no ... running!!!!!!!!"
  const char* alreadyEntered;  // "You have already entered the ...!!!!!!!!"
  const char* joinedConsole;   // " joined the ..." after the linked account
  const char* welcome;         // "Welcome to the ...! There are currently "
  const char* peopleIn;        // " people in the ...."
  const char* closed;          // the answer to a newcomer once the event has begun paying
};

// Joins a running event that pays linked accounts: each key once, and only with a link. Once the
// event has begun paying (closed), newcomers are turned away: what was announced is already
// shared among those entered.
void joinLinkedEvent(DrawEventState<KeyList>& event, bool closed, const JoinTexts& texts,
                     const BotState& state, const ChatLine& line, Services& services);

}  // namespace sk
