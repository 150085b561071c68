/*
 * Moves points between viewers, lets operators create or remove them, and answers questions about
 * balances. The handlers share one pattern: work on the ledger and build the answer text under
 * ledgerLock, release it, post, and save afterwards if balances changed. Pointers into the ledger
 * therefore stay inside the locked blocks, and only finished strings leave them.
 */
#include "points/transfers.h"

#include <mutex>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/sender.h"
#include "points/ledger.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

// The answer of a give that moved points, or nullopt when the give does nothing at all.
// Balances are checked and changed here, under ledgerLock.
std::optional<std::string> applyGive(BotState& state, const ChatLine& line, bool& changed) {
  const auto& words = line.words();
  // words[0] is the command, words[1] the receiver and words[2] the amount; further words are
  // ignored.
  if (words.size() < 3) return std::nullopt;
  const std::string receiver(words[1]);
  const std::string_view amountText = words[2];
  const std::string& name = state.settings.pointsSystemName;

  // One lock spans the check and the move, so the balance cannot be spent elsewhere in between. It
  // is released on return, which lockAndSavePoints needs later.
  std::scoped_lock lock(state.ledgerLock);
  std::int64_t* senderBalance = state.points.find(line.senderKey);
  if (senderBalance == nullptr) return std::nullopt;
  std::optional<std::int64_t> amount = parseWholeNumber(amountText);
  // A negative give would pull points from the receiver to the sender. Zero passes, and creates an
  // entry of 0 for a receiver who has none.
  if (!amount || *amount < 0) return std::nullopt;
  if (*senderBalance < *amount) return addressed(line, "You do not have enough to give!");

  std::int64_t* receiverBalance = state.points.find(receiver);
  if (receiverBalance == nullptr) {
    // With 100 points, giving 30 to a new name stores 30 there and leaves the sender 70.
    state.points.set(receiver, *amount);
    // set() may move entries; look the sender up again before changing it.
    *state.points.find(line.senderKey) -= *amount;
    changed = true;
    return "@" + receiver + " now has " + wholeNumberText(*amount) + " " + name + "!";
  }
  // Someone giving to themselves gets the same pointer twice. The balance is then left alone,
  // though the answer is still posted and the ledger saved.
  if (receiverBalance != senderBalance) {
    // The sum is checked before either balance is written, so an overflow leaves both sides as
    // they were.
    std::optional<std::int64_t> received = checkedAdd(*receiverBalance, *amount);
    if (!received) throw OverflowFailure("A balance cannot hold that many points");
    *receiverBalance = *received;
    *senderBalance -= *amount;  // cannot leave the range: 0 <= amount <= balance
  }
  changed = true;
  return addressed(line, "has given " + receiver + " " + std::string(amountText) + " " + name +
                             "! @" + receiver + " now has " + wholeNumberText(*receiverBalance) +
                             " " + name + "!");
}

}  // namespace

void handleGive(BotState& state, const ChatLine& line, Services& services) {
  try {
    bool changed = false;
    std::optional<std::string> answer = applyGive(state, line, changed);
    if (!answer) return;
    services.chat.sendMessage(*answer);
    // A refusal for lack of points also has an answer, but leaves changed false and so writes no
    // file.
    if (changed) lockAndSavePoints(state, services.files);
  } catch (...) {
    // A give never answers its failures, nor lets them stop the other commands.
  }
}

void handleGift(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) {
    services.chat.sendMessage(addressed(line, "You are not an OP!"));
    return;
  }
  const auto& words = line.words();
  if (words.size() < 3) {
    services.chat.sendMessage("Invalid syntax - !gift [RECEIVER] [AMOUNT]");
    // The chat hint is for the operator; the exception additionally tells the calling code that
    // the command failed.
    throw CommandFailure("!gift needs a receiver and an amount");
  }
  const std::string receiver(words[1]);
  const std::string_view amountText = words[2];
  // Signs are accepted and the result has no floor: -30 on a balance of 10 leaves -20.
  std::optional<std::int64_t> amount = parseWholeNumber(amountText);
  if (!amount) {
    throw CommandFailure("!gift amount is not a whole number: " + consoleSafe(amountText));
  }
  const std::string& name = state.settings.pointsSystemName;

  std::string answer;
  {
    std::scoped_lock lock(state.ledgerLock);
    // Must be asked before credit, which creates a missing entry and would make the answer always
    // true.
    bool existed = state.points.contains(receiver);
    credit(state.points, receiver, *amount);
    std::string balance = wholeNumberText(*state.points.find(receiver));
    if (existed) {
      answer = "@" + receiver + " was given " + std::string(amountText) + " " + name + "! @" +
               receiver + " now has " + balance + " " + name + "!";
    } else {
      answer = "@" + receiver + " now has " + balance + " " + name + "!";
    }
  }
  services.chat.sendMessage(answer);
  // Called outside the block above, because it takes ledgerLock itself.
  lockAndSavePoints(state, services.files);
}

bool holdsBalanceCommand(const BotState& state, const ChatLine& line) {
  if (!line.hasByte('!')) return false;  // most lines: no command at all
  // A points name of "Points" makes the command "!points".
  std::string command = lowerCase(state.settings.pointsSystemName);
  command.insert(command.begin(), '!');
  return line.holds(command);
}

void handleBalance(BotState& state, const ChatLine& line, Services& services) {
  const std::string& name = state.settings.pointsSystemName;
  std::string answer;
  {
    std::scoped_lock lock(state.ledgerLock);
    const std::int64_t* balance = state.points.find(line.senderKey);
    // A stored balance of 0 is reported as a number; "You have no" is for viewers without an
    // entry.
    answer = balance ? "You have " + wholeNumberText(*balance) + " " + name : "You have no " + name;
  }
  services.chat.sendMessage(addressed(line, answer));
}

void handleTop(BotState& state, const ChatLine&, Services& services) {
  std::string answer;
  {
    std::scoped_lock lock(state.ledgerLock);
    const Ledger::Entry* leader = nullptr;
    for (const Ledger::Entry& entry : state.points) {
      // The strict comparison keeps the earlier of two equal balances: 5, 9, 9 names the second
      // entry. Starting from null instead of 0 lets a ledger of only negative balances have a
      // leader.
      if (leader == nullptr || entry.second > leader->second) leader = &entry;
    }
    if (leader == nullptr) throw CommandFailure("!top: the points ledger is empty");
    answer = "@" + leader->first + " has " + wholeNumberText(leader->second) + " " +
             state.settings.pointsSystemName;
  }
  services.chat.sendMessage(answer);
}

}  // namespace sk
