#include "tokens/token_lottery.h"

#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "tokens/entrants.h"

namespace sk {
namespace {

constexpr const char* kNotRunning = "There is currently no Based Lottery running!!!!!!!!";

void start(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (!isOperator(state.settings, line.senderKey) || words.size() != 3) return;
  state.basedEntered.clear();
  state.basedPrizeSent = false;
  state.basedLottery = true;
  state.basedLotteryPrize = std::string(words[2]);
  services.chat.sendMessage("Based Lottery now started for " + state.basedLotteryPrize +
                            " BASED! - Use (!basedLottery join) to enter the Based Lottery!");
}

void cancel(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line.senderKey)) return;
  state.basedLottery = false;
  state.basedEntered.clear();
  state.basedPrizeSent = false;
  services.chat.sendMessage("The Based Lottery has been cancelled!");
}

// A prize that cannot be paid is told in the chat; the draw itself still ends.
void payPrize(BotState& state, const std::string& winner, Services& services) {
  try {
    tokenWallet(services).transfer(linkedAccount(state, winner), state.basedLotteryPrize, "BASED",
                                   "Congrates on winning the Based Lottery!");
    state.basedPrizeSent = true;
  } catch (const std::exception& e) {
    // A prize that may have been paid must not be drawn again should the post below fail.
    if (dynamic_cast<const TransferOutcomeUnknown*>(&e) != nullptr) {
      state.basedEntered.clear();
      state.basedPrizeSent = true;
    }
    services.console.line(consoleSafe(e.what()));
    services.chat.sendMessage(
        "Could not give the winner the BASED! Do you have enough BASED to give?");
  }
}

void draw(BotState& state, const ChatLine& line, Services& services) {
  if (!state.basedLottery) {
    services.chat.sendMessage(addressed(line, kNotRunning));
    return;
  }
  if (!isOperator(state.settings, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You do not have permission!"));
    return;
  }
  if (state.basedEntered.size() < 2) {
    state.basedEntered.clear();
    services.chat.sendMessage(
        "The Based Lottery has been cancelled because there were not enough participants. :(");
    state.basedLottery = false;
    state.basedPrizeSent = false;
    return;
  }
  const auto& entrants = state.basedEntered.items();
  std::string winner = entrants[services.random.pick(entrants.size())];
  payPrize(state, winner, services);
  state.basedEntered.clear();
  services.chat.sendMessage("Congrates to @" + winner + " for winning the lottery! @" + winner +
                            " now has " + state.basedLotteryPrize + " BASED!");
  state.basedLottery = false;
  state.basedPrizeSent = false;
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
  joinLinkedEvent(state.basedLottery, state.basedPrizeSent, state.basedEntered, kTexts, state, line,
                  services);
}

}  // namespace

void handleBasedLottery(BotState& state, const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (words.size() == 1) {
    services.chat.sendMessage(
        addressed(line, "Based Lottery usage: (!basedLottery) start | cancel | draw | join"));
    return;
  }
  if (words.size() < 2) return;
  std::string_view action = words[1];
  if (action == "start") {
    start(state, line, services);
  } else if (action == "cancel") {
    cancel(state, line, services);
  } else if (action == "draw") {
    draw(state, line, services);
  } else if (action == "join") {
    join(state, line, services);
  }
}

}  // namespace sk
