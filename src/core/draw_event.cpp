/*
 * Decides whether a draw may go on; the running test comes first, so even an operator is told when
 * none runs.
 */
#include "core/draw_event.h"

#include "core/sender.h"

namespace sk {

bool drawPermitted(bool running, const DrawEvent& event, const Settings& settings,
                   const ChatLine& line, ChatSink& chat) {
  if (!running) {
    chat.sendMessage(addressed(line, event.notRunning));
    return false;
  }
  if (!isOperator(settings, line)) {
    chat.sendMessage(addressed(line, "You do not have permission!"));
    return false;
  }
  return true;
}

}  // namespace sk
