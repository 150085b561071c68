/*
 * Runs a lottery in the chat whose one prize is a token transfer to the drawn entrant's linked
 * account. The table at the end hands the four subcommands to routeDrawEvent, and all of them work
 * on the one TokenLotteryEvent in BotState. A round goes from start through joins to draw, which
 * pays first, then drops the entrants, announces the winner and only then stops the lottery. That
 * order decides what a repeated draw or a late join finds when a chat post throws halfway.
 */
#include "tokens/token_lottery.h"

#include <string>

#include "core/draw_event.h"
#include "core/sender.h"
#include "tokens/entrants.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kNotRunning = "There is currently no Based Lottery running!!!!!!!!";

void start(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  // Needs exactly three words, as in "!basedLottery start 50"; anything else, or a sender who is
  // no operator, is dropped without an answer.
  if (!isOperator(state.settings, line) || words.size() != 3) return;
  TokenLotteryEvent& lottery = state.basedLottery;
  // What an earlier round left must go: join hands prizeSent on to joinLinkedEvent, so a stale
  // true would carry over into the new round.
  lottery.entered.clear();
  lottery.prizeSent = false;
  lottery.running = true;
  lottery.prize = std::string(words[2]);
  services.chat.sendMessage("Based Lottery now started for " + lottery.prize +
                            " BASED! - Use (!basedLottery join) to enter the Based Lottery!");
}

void cancel(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line)) return;
  state.basedLottery.running = false;
  state.basedLottery.entered.clear();
  state.basedLottery.prizeSent = false;
  services.chat.sendMessage("The Based Lottery has been cancelled!");
}

// A prize that cannot be paid is told in the chat; the draw itself still ends.
void payPrize(BotState& state, const std::string& winner, Services& services) {
  TokenLotteryEvent& lottery = state.basedLottery;
  try {
    // The account look-up sits inside the try as well, so a winner without a usable link ends in
    // the same chat message as a failed transfer.
    tokenWallet(services).transfer(linkedAccount(state, winner), lottery.prize, "BASED",
                                   "Congrates on winning the Based Lottery!");
    lottery.prizeSent = true;
  } catch (const std::exception& e) {
    // A prize that may have been paid must not be drawn again should the post below fail.
    if (dynamic_cast<const TransferOutcomeUnknown*>(&e) != nullptr) {
      lottery.entered.clear();
      lottery.prizeSent = true;
    }
    services.console.failure(consoleSafe(e.what()));
    // If this post throws after a plain failure, draw is left at once: the entrants stay and the
    // lottery still runs, so it can be drawn again.
    services.chat.sendMessage(
        "Could not give the winner the BASED! Do you have enough BASED to give?");
  }
}

void draw(BotState& state, const ChatLine&, Services& services) {
  TokenLotteryEvent& lottery = state.basedLottery;
  const auto& entrants = lottery.entered.items();
  // The name is copied because the entrants are cleared before it is last used. The list must not
  // be empty here, hence the minimum of 2 in the table below.
  std::string winner = entrants[services.random.pick(entrants.size())];
  payPrize(state, winner, services);
  // Cleared ahead of the announcement: should that post throw, running stays true but nobody
  // already drawn is left in the pool.
  lottery.entered.clear();
  services.chat.sendMessage("Congrates to @" + winner + " for winning the lottery! @" + winner +
                            " now has " + lottery.prize + " BASED!");
  lottery.running = false;
}

void join(BotState& state, const ChatLine& line, Services& services) {
  static constexpr JoinTexts kTexts{kNotRunning,
                                    "You have already entered the Based Lottery!!!!!!!!",
                                    " joined the based lottery",
                                    "Welcome to the pool! There are currently ",
                                    " people in the pool.",
                                    "The Based Lottery has been drawn; entries are closed."};
  // Until a drawn lottery's announcement is out it still runs; a newcomer let in could be drawn
  // for a second prize.
  joinLinkedEvent(state.basedLottery, state.basedLottery.prizeSent, kTexts, state, line, services);
}

constexpr DrawEvent kTokenLottery{
    .usage = "Based Lottery usage: (!basedLottery) start | cancel | draw | join",
    .notRunning = kNotRunning,
    .fewestEntrants = 2,
    .tooFew = "The Based Lottery has been cancelled because there were not enough participants. :(",
    .tooFewEnds = true,
    .start = start,
    .cancel = cancel,
    .draw = draw,
    .join = join,
};

}  // namespace

void handleBasedLottery(BotState& state, const ChatLine& line, Services& services) {
  routeDrawEvent(kTokenLottery, state.basedLottery, state, line, services);
}

}  // namespace sk
