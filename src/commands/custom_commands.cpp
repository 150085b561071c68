#include "commands/custom_commands.h"

#include <string_view>

#include "core/errors.h"
#include "core/settings.h"
#include "util/text.h"

namespace sk {
namespace {

void addCommand(BotState& state, const ChatLine& line, Services& services, const std::string& name,
                std::string_view answer) {
  // A name typed with its "!" (anywhere in it) is kept as typed; a bare name gets one in front.
  if (name.find('!') != std::string::npos) {
    state.commands.set(name, std::string(answer));
    services.chat.sendMessage(addressed(line, "Added command" + name));
  } else {
    state.commands.set("!" + name, std::string(answer));
    services.chat.sendMessage(addressed(line, "Added command !" + name));
  }
  services.files.saveCommands(state);
}

void deleteCommand(BotState& state, const ChatLine& line, Services& services,
                   const std::string& name) {
  if (state.commands.erase(name)) {
    services.chat.sendMessage(addressed(line, "Deleted command " + name));
  } else if (state.commands.erase("!" + name)) {
    services.chat.sendMessage(addressed(line, "Deleted command !" + name));
  } else {
    services.chat.sendMessage(addressed(line, "Could not find a command by that name to delete"));
  }
  services.files.saveCommands(state);
}

// Every chat line is tested against every stored name, so a name that is already lower-case ASCII
// (all names added in chat are) is used as it is instead of being lower-cased into a new string.
bool isLowerAscii(std::string_view text) {
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A name whose first byte cannot occur in the line is passed over before it is lower-cased,
// which on a plain chat line is every name.
bool lineHoldsName(const ChatLine& line, const std::string& name) {
  if (name.empty()) return true;
  // An ASCII first character other than a capital is its own lower case, and lower-casing the
  // rest of the name leaves it first.
  const unsigned char first = static_cast<unsigned char>(name.front());
  if (first < 0x80 && !(first >= 'A' && first <= 'Z') && !line.hasByte(name.front())) return false;
  if (isLowerAscii(name)) return line.holds(name);
  return line.holds(lowerCase(name));
}

}  // namespace

void handleCommandEdit(BotState& state, const ChatLine& line, Services& services) {
  if (!isOperator(state.settings, line.senderKey)) {
    services.chat.sendMessage(addressed(line, "You are not an OP!"));
    return;
  }
  const auto pieces = splitPieces(line.text, 4);
  if (pieces.size() < 3) throw CommandFailure("!cmd needs an action and a command name");
  const std::string action = lowerCase(pieces[1]);
  const std::string name = lowerCase(pieces[2]);
  if (action == "add") {
    if (pieces.size() < 4) throw CommandFailure("!cmd add needs the command's answer");
    addCommand(state, line, services, name, pieces[3]);
  } else if (action == "delete" || action == "del") {
    deleteCommand(state, line, services, name);
  }
}

bool holdsStoredCommand(const BotState& state, const ChatLine& line) {
  if (line.lower.empty()) return false;
  for (const auto& [name, answer] : state.commands) {
    if (lineHoldsName(line, name)) return true;
  }
  return false;
}

void answerStoredCommands(BotState& state, const ChatLine& line, Services& services) {
  if (line.lower.empty()) return;
  for (const auto& [name, answer] : state.commands) {
    if (lineHoldsName(line, name)) services.chat.sendMessage(addressed(line, answer));
  }
}

void answerPepes(BotState& state, const ChatLine&, Services& services) {
  services.chat.sendMessage(state.settings.endpoints.pepesPageUrl);
}

std::string helpText(const BotState& state) {
  std::string names;
  bool first = true;
  for (const auto& [name, answer] : state.commands) {
    if (!first) names += ", ";
    names += name;
    first = false;
  }
  std::string text = "Commands are: !pepes, !uptime, ";
  for (char c : names) {
    if (c != '[' && c != ']' && c != '\'') text += c;
  }
  return text;
}

void answerHelp(BotState& state, const ChatLine&, Services& services) {
  services.chat.sendMessage(helpText(state));
}

}  // namespace sk
