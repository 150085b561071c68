#include "points/giveaway.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/settings.h"
#include "core/text.h"

namespace sk {

namespace {

const std::string kNoGiveaway = "There is currently no giveaway running!!!!!!!!";

// Pays for one ticket under ledgerLock; false when the balance is missing or too small.
bool payForTicket(BotState& state, const std::string& key) {
  std::scoped_lock lock(state.ledgerLock);
  std::int64_t* balance = state.points.find(key);
  if (balance == nullptr || *balance < state.ticketPrice) return false;
  // A negative price pays the buyer, which could overflow a balance at the top of the range.
  std::optional<std::int64_t> left = checkedSub(*balance, state.ticketPrice);
  if (!left) throw OverflowFailure("A balance cannot hold that many points");
  state.giveawayEntered.push_back(key);
  *balance = *left;
  return true;
}

void buyTicket(BotState& state, const ChatLine& line, Services& services) {
  if (!state.giveaway) {
    services.chat.sendMessage(addressed(line, kNoGiveaway));
    return;
  }
  if (!payForTicket(state, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You don't have enough to buy a ticket!"));
    return;
  }
  services.files.saveGiveaway(state);
  {
    std::scoped_lock lock(state.ledgerLock);
    services.files.savePoints(state);
  }
  services.chat.sendMessage(addressed(line, "Thank you for buying a ticket! There are currently " +
                                                std::to_string(state.giveawayEntered.size()) +
                                                " tickets."));
}

void startGiveaway(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (!isOperator(state.settings, line.senderKey) || words.size() != 3) return;
  if (state.giveaway) {
    services.chat.sendMessage("There is already a giveaway!");
    return;
  }
  std::optional<std::int64_t> price = parseWholeNumber(words[2]);
  if (!price) {
    throw CommandFailure("The ticket price is not a whole number: " + consoleSafe(words[2]));
  }
  state.giveaway = true;
  state.ticketPrice = *price;
  services.chat.sendMessage("Giveaway now started! Tickets are " + wholeNumberText(*price) +
                            " each. (!buy)");
}

void cancelGiveaway(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line.senderKey)) return;
  if (!state.giveaway) {
    services.chat.sendMessage("There is no giveaway to cancel!");
    return;
  }
  state.giveaway = false;
  state.giveawayEntered.clear();
  services.chat.sendMessage("The giveaway has been cancelled!");
}

void drawGiveaway(BotState& state, const ChatLine& line, Services& services) {
  if (!state.giveaway) {
    services.chat.sendMessage(addressed(line, kNoGiveaway));
    return;
  }
  if (!isOperator(state.settings, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You do not have permission!"));
    return;
  }
  if (state.giveawayEntered.size() < 2) {
    state.giveawayEntered.clear();
    services.chat.sendMessage(
        "The giveaway has been cancelled because there were not enough participants. :(");
    state.giveaway = false;
    return;
  }
  // One pick among tickets, so a viewer's chance follows the number of tickets held.
  const std::string winner =
      state.giveawayEntered[services.random.pick(state.giveawayEntered.size())];
  state.giveawayEntered.clear();
  services.chat.sendMessage("Congrates to @" + winner + " for winning the giveaway!");
  services.console.framed(consoleSafe(winner) + " won the giveaway!");
  state.giveaway = false;
  services.files.saveGiveaway(state);
}

}  // namespace

void handleGiveaway(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (words.size() <= 1) {
    services.chat.sendMessage(
        addressed(line, "Giveaway usage: (!giveaway) start | cancel | draw | join (!buy)"));
    return;
  }
  const std::string_view action = words[1];
  if (action == "start") {
    startGiveaway(state, line, services);
  } else if (action == "cancel") {
    cancelGiveaway(state, line, services);
  } else if (action == "draw") {
    drawGiveaway(state, line, services);
  } else if (action == "join") {
    buyTicket(state, line, services);
  }
}

void handleBuy(BotState& state, const ChatLine& line, Services& services) {
  buyTicket(state, line, services);
}

}  // namespace sk
