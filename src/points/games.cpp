/*
 * Answers the chat commands that stake or win points. For the two gambling commands a play
 * function changes the balance under ledgerLock and returns the answer; the handler sends it and
 * saves the points after the lock is released, and only if the balance moved. The lottery is a
 * table of functions handed to routeDrawEvent. Its prize and entrants live in state.lottery from
 * one command to the next, until a draw or a cancel empties the pool.
 */
#include "points/games.h"

#include <mutex>
#include <optional>
#include <string>

#include "config/settings.h"
#include "core/draw_event.h"
#include "core/sender.h"
#include "points/ledger.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {

namespace {

// The coin() result that wins, in both gambling games.
constexpr int kCoinWins = 0;

// Throws instead of wrapping round: a balance of 9223372036854775807 plus a stake of 1 has no sum,
// so the caller's assignment never happens and the balance stays as it was.
std::int64_t winnings(std::int64_t balance, std::int64_t stake) {
  std::optional<std::int64_t> sum = checkedAdd(balance, stake);
  if (!sum) throw OverflowFailure("A balance cannot hold that many points");
  return *sum;
}

// The gamble's answer; sets changed when the balance moved. Runs under ledgerLock.
std::string playGamble(BotState& state, const ChatLine& line, Services& services, bool& changed) {
  const std::string& name = state.settings.pointsSystemName;
  const std::string invalid = "Invalid format! !gamble [AMOUNT]";
  const auto& words = line.words();
  // The amount is the second word, after the command, and later words are ignored: "!gamble 50
  // now" stakes 50.
  std::optional<std::int64_t> stake = words.size() >= 2 ? parseWholeNumber(words[1]) : std::nullopt;
  if (!stake) return invalid;
  // A negative stake would pass the balance check and turn a loss into a gain: 100 - (-50) is 150.
  if (*stake <= 0) return "You must gamble a positive amount!";

  // Held from the lookup to the change, since the pointer leads into the shared points and the
  // stake must still be covered when it is taken off.
  std::scoped_lock lock(state.ledgerLock);
  std::int64_t* balance = state.points.find(line.senderKey);
  if (balance == nullptr) return invalid;
  if (*balance < *stake) return "You don't have enough " + name + " to gamble that much!";
  if (services.random.coin() == kCoinWins) {
    *balance = winnings(*balance, *stake);
    changed = true;
    return "You won! You have " + wholeNumberText(*balance) + " " + name + "!";
  }
  *balance -= *stake;  // 0 < stake <= balance
  changed = true;
  return "You lost! You have " + wholeNumberText(*balance) + " " + name + "!";
}

// Stakes the whole balance, so 40 becomes 80 on a win and 0 on a loss. Nothing after the command
// is read.
std::string playAllIn(BotState& state, const ChatLine& line, Services& services, bool& changed) {
  const std::string& name = state.settings.pointsSystemName;
  std::scoped_lock lock(state.ledgerLock);
  std::int64_t* balance = state.points.find(line.senderKey);
  if (balance == nullptr || *balance <= 0) return "You have no " + name + "!";
  // Copied because the answer names the stake after the balance has changed.
  const std::int64_t staked = *balance;
  const bool won = services.random.coin() == kCoinWins;
  *balance = won ? winnings(staked, staked) : 0;
  changed = true;
  return std::string(won ? "You won " : "You lost ") + wholeNumberText(staked) + " " + name +
         "! You have " + wholeNumberText(*balance) + " " + name + "!";
}

constexpr const char* kNoLottery = "There is currently no lottery running!!!!!!!!";

void startLottery(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  // Takes exactly three words, such as "!lottery start 500"; anything else is dropped without an
  // answer.
  if (!isOperator(state.settings, line) || words.size() != 3) return;
  // A restart keeps the entrants and only replaces the prize.
  state.lottery.running = true;
  // The prize stays text until the draw, which needs it to be a whole number.
  state.lottery.prize = std::string(words[2]);
  services.chat.sendMessage("Lottery now started for " + state.lottery.prize +
                            "! - Use (!lottery join) to enter the lottery!");
}

void cancelLottery(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) return;
  state.lottery.running = false;
  // Unlike a restart, a cancel empties the pool.
  state.lottery.entered.clear();
  services.chat.sendMessage("The Lottery has been cancelled!");
}

void drawLottery(BotState& state, const ChatLine&, Services& services) {
  // Parsed before anything changes, so a prize that is not a number leaves the entrants in place
  // and the lottery running.
  std::optional<std::int64_t> prize = parseWholeNumber(state.lottery.prize);
  if (!prize) {
    throw CommandFailure("The lottery prize is not a whole number: " +
                         consoleSafe(state.lottery.prize));
  }
  KeyList& entered = state.lottery.entered;
  // Indexing needs at least one entrant. The name is copied, as the list is cleared before the
  // message uses it.
  const std::string winner = entered.items()[services.random.pick(entered.size())];
  std::string balance;
  {
    // The block ends the lock before the chat message and before lockAndSavePoints.
    std::scoped_lock lock(state.ledgerLock);
    credit(state.points, winner, *prize);
    // Dereferencing relies on credit() having left the winner with an entry.
    balance = wholeNumberText(*state.points.find(winner));
  }
  // Comes after the credit, so a credit that throws keeps the pool.
  entered.clear();
  services.chat.sendMessage("Congrates to @" + winner + " for winning the lottery! @" + winner +
                            " now has " + balance + " " + state.settings.pointsSystemName + "!");
  lockAndSavePoints(state, services.files);
  state.lottery.running = false;
}

void joinLottery(BotState& state, const ChatLine& line, Services& services) {
  if (!state.lottery.running) {
    services.chat.sendMessage(addressed(line, kNoLottery));
    return;
  }
  // add() returns false for a key already in the pool, so nobody enters twice.
  if (!state.lottery.entered.add(line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You have already entered the lottery!!!!!!!!"));
    return;
  }
  services.chat.sendMessage(addressed(line, "Welcome to the pool! There are currently " +
                                                std::to_string(state.lottery.entered.size()) +
                                                " people in the pool."));
}

// The prize is paid in points, so the draw waits until the points economy is on.
bool pointsOn(const BotState& state) {
  return state.settings.enablePoints;
}

// What routeDrawEvent works from: the texts, the smallest pool and the functions above, whose
// shared signature lets them sit in one table.
constexpr DrawEvent kLottery{
    .usage = "Lottery usage: (!lottery) start | cancel | draw | join ",
    .notRunning = kNoLottery,
    .fewestEntrants = 2,
    .tooFew = "The lottery has been cancelled because there were not enough participants. :(",
    .tooFewEnds = true,
    .start = startLottery,
    .cancel = cancelLottery,
    .draw = drawLottery,
    .join = joinLottery,
    .drawHeard = pointsOn,
};

}  // namespace

void handleGamble(BotState& state, const ChatLine& line, Services& services) {
  if (!state.settings.enableGambling) return;
  bool changed = false;
  // A refused bet leaves changed false, so it is answered without a save. An overflow throws past
  // both the answer and the save.
  std::string answer = playGamble(state, line, services, changed);
  services.chat.sendMessage(addressed(line, answer));
  if (changed) lockAndSavePoints(state, services.files);
}

// Keeps handleGamble's order: the lock taken in playAllIn is gone when it returns, then comes the
// answer, then the save.
void handleAllIn(BotState& state, const ChatLine& line, Services& services) {
  if (!state.settings.enableGambling) return;
  bool changed = false;
  std::string answer = playAllIn(state, line, services, changed);
  services.chat.sendMessage(addressed(line, answer));
  if (changed) lockAndSavePoints(state, services.files);
}

void handleLottery(BotState& state, const ChatLine& line, Services& services) {
  routeDrawEvent(kLottery, state.lottery, state, line, services);
}

}  // namespace sk
