/*
 * Ties the feature handlers to chat lines and to the event loop's other stages. Each table row
 * joins a gate and a test on the line to a handler, with flags for what that handler may change.
 * The loop parts take that table and add a separate timed-message row and callbacks for speech,
 * gifts, channel events and viewer lines. The callbacks work on the state and services passed at
 * each call; the one object they keep between calls is the ChannelEvents that two of them share.
 */
#include "app/dispatch_table.h"

#include <memory>

#include "commands/custom_commands.h"
#include "commands/uptime_command.h"
#include "events/channel_events.h"
#include "points/games.h"
#include "points/giveaway.h"
#include "points/ledger.h"
#include "points/transfers.h"
#include "speech/speech_rules.h"
#include "timers/timed_message.h"
#include "timers/timers.h"
#include "tokens/account_links.h"
#include "tokens/airdrop.h"
#include "tokens/gift_rewards.h"
#include "tokens/token_lottery.h"

namespace sk {

namespace {

// A custom command's answer counts and takes its cost when the service took it: at once without a
// posting rate, from the loop's delivery reports with one.
constexpr Changes kCustomCommandChanges = Changes::commands | Changes::balances;

}  // namespace

// Moving a row changes which handler is offered a line first. Some command words lie inside
// others: "!giveaway" begins with "!give", and "(!buy)" contains "!buy", so those rows name the
// longer word too. A new command whose word overlaps an existing one needs the same care. A row
// that ends at its handler leaves the change flags at their default.
DispatchTable buildDispatchTable() {
  return {
      {"!cmd", Gate::None,
       [](const BotState&, const ChatLine& line) {
         return line.holds("!cmd") || line.holds("!command");
       },
       handleCommandEdit, Changes::commands},
      {"custom command", Gate::None, holdsStoredCommand, answerStoredCommands,
       kCustomCommandChanges},
      {"!uptime", Gate::None, holdsWord("!uptime"), getUptime},
      {"!pepes", Gate::None, holdsWord("!pepes"), answerPepes},
      {"!help", Gate::None, holdsWord("!help"), answerHelp},
      {"!link", Gate::Tokens, holdsWord("!link"), handleLink},
      {"!airdrop", Gate::Tokens, holdsWord("!airdrop"), handleAirdrop, Changes::events},
      {"!basedlottery", Gate::Tokens, holdsWord("!basedlottery"), handleBasedLottery,
       Changes::events},
      {"!give", Gate::Points, holdsWord("!give", {"!giveaway"}), handleGive, Changes::balances},
      {"!gift", Gate::Points, holdsWord("!gift"), handleGift, Changes::balances},
      {"balance", Gate::Points, holdsBalanceCommand, handleBalance},
      {"!top", Gate::Points, holdsWord("!top"), handleTop},
      {"!gamble", Gate::None, holdsWord("!gamble"), handleGamble, Changes::balances},
      {"!allin", Gate::None, holdsWord("!allin"), handleAllIn, Changes::balances},
      {"!lottery", Gate::None, holdsWord("!lottery", {"!basedlottery"}), handleLottery,
       Changes::balances | Changes::events},
      {"!giveaway", Gate::None, holdsWord("!giveaway"), handleGiveaway,
       Changes::balances | Changes::events},
      {"!buy", Gate::None, holdsWord("!buy", {"(!buy)"}), handleBuy,
       Changes::balances | Changes::events},
      {"!timer", Gate::None, holdsWord("!timer"), handleTimerCommand, Changes::timers},
  };
}

LoopParts buildLoopParts(const EventSettings& events) {
  LoopParts parts;
  parts.table = buildDispatchTable();
  parts.timedStage = {"!timedmsg", Gate::None,
                      [](const BotState&, const ChatLine& line) {
                        // Both spellings lead to the same handler; neither contains the other, so
                        // each needs its own test.
                        return line.holds("!timedmsg") || line.holds("!timedmessage");
                      },
                      handleTimedMessage, Changes::timedMessage};
  // Only custom commands' answers are sent tracked.
  parts.deliveryReports = {"delivered answers", Gate::None, nullptr, nullptr,
                           kCustomCommandChanges};
  parts.chatSpeech = [](const ChatLine& line, Services& services) {
    // The speech pointer is null while both speech switches are off, so it is tested at each call,
    // here and for donations below.
    if (services.speech) speakChatLine(*services.speech, line);
  };
  parts.gift.tokenReward = giftTokenReward;
  parts.gift.giftPoints = giftPoints;
  parts.gift.donationSpeech = [](const ChatEvent& event, Services& services) {
    if (services.speech) speakDonation(*services.speech, event);
  };
  // Shared ownership keeps this object alive after the function returns, for as long as either
  // callback below exists. Both copy the pointer, so what handle leaves in the object is there for
  // endOfBatch; a separate object for each would break that link.
  auto channelEvents = std::make_shared<ChannelEvents>(
      events, [](BotState& state, const std::string& key, std::int64_t amount) {
        // Credits the ledger of the state given at the call, so no particular BotState is bound
        // while the parts are built.
        credit(state.points, key, amount);
      });
  parts.channelEvents = [channelEvents](BotState& state, const ChatEvent& event,
                                        Services& services) {
    channelEvents->handle(state, event, services);
  };
  parts.channelBatchEnd = [channelEvents](BotState& state, Services& services) {
    channelEvents->endOfBatch(state, services);
  };
  // The line's content plays no part here; the count is kept in the state.
  parts.viewerLine = [](BotState& state, const ChatLine&) { countViewerLine(state); };
  return parts;
}

}  // namespace sk
