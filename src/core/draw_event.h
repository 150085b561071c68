#pragma once
// The operator-run draw events (points lottery, giveaway, airdrop, token lottery) answer the same
// "start | cancel | draw | join" actions and open every draw with the same checks. Each event
// brings its own texts and what its actions do.
#include <cstddef>
#include <string_view>

#include "core/bot_state.h"
#include "core/chat_line.h"
#include "core/services.h"

namespace sk {

using EventAction = void (*)(BotState& state, const ChatLine& line, Services& services);

struct DrawEvent {
  const char* usage;           // the addressed answer to the command word alone
  const char* notRunning;      // the addressed answer to a draw while none runs
  std::size_t fewestEntrants;  // a draw with fewer posts tooFew and pays no one
  const char* tooFew;
  bool tooFewEnds;  // that draw also clears the entrants and ends the event
  EventAction start;
  EventAction cancel;
  EventAction draw;  // a draw that passed every check
  EventAction join;
  // When set and false, a draw is ignored without an answer (a prize the bot cannot pay yet).
  bool (*drawHeard)(const BotState& state) = nullptr;
};

// Answers a draw while none runs, then one from a sender who is not an operator; true when the
// draw may go on.
bool drawPermitted(bool running, const DrawEvent& event, const Settings& settings,
                   const ChatLine& line, ChatSink& chat);

template <typename Entrants>
void drawChecked(const DrawEvent& event, DrawEventState<Entrants>& held, BotState& state,
                 const ChatLine& line, Services& services) {
  if (event.drawHeard != nullptr && !event.drawHeard(state)) return;
  if (!drawPermitted(held.running, event, state.settings, line, services.chat)) return;
  if (held.entered.size() < event.fewestEntrants) {
    if (event.tooFewEnds) held.entered.clear();
    services.chat.sendMessage(event.tooFew);
    if (event.tooFewEnds) held.running = false;
    return;
  }
  event.draw(state, line, services);
}

// `held` is the event's own part of `state`, which its actions change.
template <typename Entrants>
void routeDrawEvent(const DrawEvent& event, DrawEventState<Entrants>& held, BotState& state,
                    const ChatLine& line, Services& services) {
  const auto& words = line.words();
  if (words.size() <= 1) {
    services.chat.sendMessage(addressed(line, event.usage));
    return;
  }
  const std::string_view action = words[1];
  if (action == "start") {
    event.start(state, line, services);
  } else if (action == "cancel") {
    event.cancel(state, line, services);
  } else if (action == "draw") {
    drawChecked(event, held, state, line, services);
  } else if (action == "join") {
    event.join(state, line, services);
  }
}

}  // namespace sk
