/*
 * Runs a points raffle whose tickets, price and running flag live in the shared bot state. Both
 * chat handlers end in the hooks here: one goes through the common draw event router, the other
 * buys a ticket directly. A purchase checks and charges the balance under ledgerLock, then saves
 * the giveaway, then the points, and only then thanks the buyer. Bad prices and overflowing
 * balances leave as exceptions instead of chat answers.
 */
#include "points/giveaway.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/draw_event.h"
#include "core/points_file.h"
#include "core/sender.h"
#include "points/giveaway_file.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

constexpr const char* kNoGiveaway = "There is currently no giveaway running!!!!!!!!";

// Pays for one ticket under ledgerLock; false when the balance is missing or too small.
bool payForTicket(BotState& state, const std::string& key) {
  std::scoped_lock lock(state.ledgerLock);
  std::int64_t* balance = state.points.find(key);
  // The price is taken from a balance that must cover it in full: with 50 points and a price of 50
  // the ticket is sold and 0 is left, with 49 it is not.
  if (balance == nullptr || *balance < state.giveaway.ticketPrice) return false;
  // A negative price pays the buyer, which could overflow a balance at the top of the range.
  std::optional<std::int64_t> left = checkedSub(*balance, state.giveaway.ticketPrice);
  if (!left) throw OverflowFailure("A balance cannot hold that many points");
  // The ticket goes in before the balance is written, because push_back can throw when memory runs
  // out; the buyer is then not charged for a ticket that was never stored. The same key may be
  // entered many times, once per ticket.
  state.giveaway.entered.push_back(key);
  *balance = *left;
  return true;
}

void buyTicket(BotState& state, const ChatLine& line, Services& services) {
  if (!state.giveaway.running) {
    services.chat.sendMessage(addressed(line, kNoGiveaway));
    return;
  }
  if (!payForTicket(state, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You don't have enough to buy a ticket!"));
    return;
  }
  services.files.save(kGiveawayFile, state);
  {
    // payForTicket has let go of ledgerLock by now, so it is taken again, for the points file
    // alone. The block ends before the reply so that a slow chat post does not hold up the ledger.
    std::scoped_lock lock(state.ledgerLock);
    services.files.save(kPointsFile, state);
  }
  services.chat.sendMessage(addressed(line, "Thank you for buying a ticket! There are currently " +
                                                std::to_string(state.giveaway.entered.size()) +
                                                " tickets."));
}

void startGiveaway(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  // The line must be exactly three words, as in "!giveaway start 50", so the price is words[2].
  // Other viewers and other word counts get no answer.
  if (!isOperator(state.settings, line) || words.size() != 3) return;
  if (state.giveaway.running) {
    services.chat.sendMessage("There is already a giveaway!");
    return;
  }
  std::optional<std::int64_t> price = parseWholeNumber(words[2]);
  if (!price) {
    throw CommandFailure("The ticket price is not a whole number: " + consoleSafe(words[2]));
  }
  // State changes only after the price has parsed, so a mistyped price leaves no giveaway running.
  state.giveaway.running = true;
  state.giveaway.ticketPrice = *price;
  services.chat.sendMessage("Giveaway now started! Tickets are " + wholeNumberText(*price) +
                            " each. (!buy)");
}

void cancelGiveaway(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) return;
  if (!state.giveaway.running) {
    services.chat.sendMessage("There is no giveaway to cancel!");
    return;
  }
  state.giveaway.running = false;
  // Dropping the tickets pays nothing back; balances stay as they were after the purchases.
  state.giveaway.entered.clear();
  services.chat.sendMessage("The giveaway has been cancelled!");
}

void drawGiveaway(BotState& state, const ChatLine&, Services& services) {
  // One pick among tickets, so a viewer's chance follows the number of tickets held.
  std::vector<std::string>& tickets = state.giveaway.entered;
  // The list must not be empty here, as the pick is used as an index without a check. The name is
  // copied, since clearing the list would leave a reference to it dangling.
  const std::string winner = tickets[services.random.pick(tickets.size())];
  tickets.clear();
  services.chat.sendMessage("Congrates to @" + winner + " for winning the giveaway!");
  services.console.framed(consoleSafe(winner) + " won the giveaway!");
  state.giveaway.running = false;
  services.files.save(kGiveawayFile, state);
}

// The texts and hooks routeDrawEvent is given for this raffle. drawGiveaway does not count tickets
// itself and relies on the minimum set here.
constexpr DrawEvent kGiveaway{
    .usage = "Giveaway usage: (!giveaway) start | cancel | draw | join (!buy)",
    .notRunning = kNoGiveaway,
    .fewestEntrants = 2,
    .tooFew = "The giveaway has been cancelled because there were not enough participants. :(",
    .tooFewEnds = true,
    .start = startGiveaway,
    .cancel = cancelGiveaway,
    .draw = drawGiveaway,
    .join = buyTicket,
};

}  // namespace

void handleGiveaway(BotState& state, const ChatLine& line, Services& services) {
  routeDrawEvent(kGiveaway, state.giveaway, state, line, services);
}

// Shares buyTicket with the join hook, so both ways of entering follow the same rules.
void handleBuy(BotState& state, const ChatLine& line, Services& services) {
  buyTicket(state, line, services);
}

}  // namespace sk
