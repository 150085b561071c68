/*
 * Reads a change request's JSON body into an action to run later, or into the reason it is
 * refused. parseAction picks the reader by path, and the reader checks the body's form at once and
 * copies what it needs into the action. What depends on the bot's state, such as a balance or a
 * switch, is checked only when the action runs, since it may change while the action waits. Most
 * actions then hand a chat-command line to the ActionContext; clearing the timed message changes
 * the timers' state directly, and a viewer lookup only reads.
 */
#include "control/room/control_actions.h"

#include <mutex>
#include <variant>

#include "commands/command_rules.h"
#include "commands/command_settings.h"
#include "commands/command_settings_chat.h"
#include "commands/custom_commands_state.h"
#include "control/room/state_view.h"
#include "control/server/request_rules.h"
#include "core/bot_state.h"
#include "timers/timed_message.h"
#include "timers/timers_state.h"
#include "util/errors.h"
#include "util/json_text.h"
#include "util/text.h"

namespace sk {
namespace {

using nlohmann::json;

// A refusal has a null function and a reason, while accept() gives a function and an empty reason,
// so one of the two is filled.
ParsedAction refuse(std::string why) {
  return {nullptr, std::move(why)};
}

ParsedAction accept(ActionFn run) {
  return {std::move(run), {}};
}

// A missing member and one of another type both give nullopt, so callers answer both with the same
// refusal.
std::optional<std::string> stringMember(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number written with a fraction, even 5.0, is a floating-point value to the library and gives
// nullopt.
std::optional<std::int64_t> wholeMember(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) return std::nullopt;
  // Checked first: the library counts an unsigned number as an integer too.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // 9223372036854775808 fits the unsigned type but would turn negative in the cast below, so a
    // gift would become a taking.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A chat argument that a command reads as one word.
bool isOneWord(std::string_view text) {
  if (!isValidUtf8(text) || hasControlCharacter(text)) return false;
  // The size comparison refuses spaces around the word: " bob" is 4 bytes long but its one word
  // has 3.
  const auto words = splitWords(text);
  return words.size() == 1 && words[0].size() == text.size();
}

// A text that goes into one chat line after the command's words.
bool isOneLine(std::string_view text) {
  // The limit counts bytes, not characters. Trimming only tests for blank text; the caller still
  // sends the text with its outer spaces.
  return isValidUtf8(text) && !trimSpace(text).empty() && !hasControlCharacter(text) &&
         text.size() <= 2000;
}

// A positive amount gives points and a negative one takes them; both end as a !gift line, so the
// command's own rules still apply.
ParsedAction pointsAction(const json& body) {
  const auto name = stringMember(body, "name");
  const auto amount = wholeMember(body, "amount");
  if (!name || !isOneWord(*name)) return refuse("\"name\" must be one word");
  if (!amount || *amount == 0) return refuse("\"amount\" must be a whole number other than 0");
  // The name and amount are captured by copy because `body` is only a reference and the action
  // runs later.
  return accept([name = *name, amount = *amount](ActionContext& context) {
    BotState& state = context.state();
    const Settings& settings = state.settings;
    if (!settings.enablePoints) return ActionResult{false, "The points system is off"};
    const std::string key = userKey(name);
    std::int64_t change = amount;
    if (amount < 0) {
      // Taking never makes a balance negative: at most what the viewer has is taken. Only this
      // thread takes points, so the balance read here is still there when !gift runs.
      std::int64_t has = 0;
      {
        // The lock covers only this read and is released before the command runs.
        std::scoped_lock lock(state.ledgerLock);
        // An unknown viewer keeps 0 and a negative balance counts as 0, so both get the "has no"
        // answer below.
        if (const std::int64_t* balance = state.points.find(key))
          has = std::max<std::int64_t>(*balance, 0);
      }
      if (has == 0)
        return ActionResult{false,
                            consoleSafe(key) + " has no " + settings.pointsSystemName + " to take"};
      // With 30 points, a request of -50 becomes -30 and one of -20 stays -20. INT64_MIN has no
      // positive counterpart, so negating it would overflow; the whole balance is used instead.
      change = -std::min(has, amount == INT64_MIN ? has : -amount);
    }
    const std::string amountText = wholeNumberText(change);
    // Shows the amount after the limit above, which can be smaller than the one requested.
    context.console().line("Dashboard: gift of " + amountText + " " + settings.pointsSystemName +
                           " to " + consoleSafe(key));
    ActionResult result = context.runCommand("!gift", "!gift " + name + " " + amountText);
    // A taking of 30 is answered with "Took 30" on a line before the command's own answer, which
    // by itself would speak of a gift of -30.
    if (change < 0 && result.ok)
      result.text = "Took " + wholeNumberText(-change) + " " + settings.pointsSystemName +
                    " from " + key + "\n" + result.text;
    return result;
  });
}

// The name a command is stored under, as !cmd add stores it.
std::string storedName(const std::string& name) {
  // A '!' anywhere in the name stops the prefix: "Hello" becomes "!hello", but "a!b" stays as it
  // is.
  const std::string lower = lowerCase(name);
  return lower.find('!') != std::string::npos ? lower : "!" + lower;
}

// The words "KEY VALUE ..." of !cmd set for a "settings" object, in the order !cmd set lists its
// keys; a member of another type, or a key it does not know, refuses the whole body.
std::variant<std::string, ParsedAction> settingsWords(const json& body) {
  // The result starts with a space so that it can follow the command's name directly: a cost of 5
  // and the level "moderator" give " cost 5 level moderator", whatever their order in the body.
  const auto it = body.find("settings");
  if (it == body.end() || !it->is_object() || it->empty())
    return refuse("\"settings\" must be an object with at least one setting");
  const json& settings = *it;
  // Unknown keys are looked for first, so a misspelt setting is refused instead of being silently
  // left out of the command.
  for (const auto& [key, value] : settings.items()) {
    if (key != "cooldown" && key != "usercooldown" && key != "level" && key != "cost" &&
        key != "cooldownanswer" && key != "alias")
      return refuse(
          "\"settings\" takes cooldown, usercooldown, level, cost, cooldownanswer and "
          "alias");
  }
  std::string words;
  for (const char* key : {"cooldown", "usercooldown", "cost"}) {
    if (!settings.contains(key)) continue;
    const auto value = wholeMember(settings, key);
    if (!value || *value < 0)
      return refuse("\"" + std::string(key) + "\" must be a whole number, 0 or more");
    words += " " + std::string(key) + " " + wholeNumberText(*value);
  }
  if (settings.contains("level")) {
    const auto level = stringMember(settings, "level");
    if (!level || !commandLevelNamed(*level))
      return refuse(
          "\"level\" must be \"everyone\", \"subscriber\", \"moderator\" or \"operator\"");
    words += " level " + *level;
  }
  if (settings.contains("cooldownanswer")) {
    const auto on = settings.find("cooldownanswer");
    if (!on->is_boolean()) return refuse("\"cooldownanswer\" must be true or false");
    // The command line takes the words on and off, so the JSON boolean is translated here.
    words += on->get<bool>() ? " cooldownanswer on" : " cooldownanswer off";
  }
  if (settings.contains("alias")) {
    const auto alias = stringMember(settings, "alias");
    if (!alias || !isOneWord(*alias)) return refuse("\"alias\" must be one word");
    words += " alias " + *alias;
  }
  return words;
}

// "set" and "delete" return from their own branches; what remains is "add" or "edit", which share
// the check of the text.
ParsedAction commandsAction(const json& body) {
  const auto op = stringMember(body, "op");
  const auto name = stringMember(body, "name");
  if (!op || (*op != "add" && *op != "edit" && *op != "delete" && *op != "set"))
    return refuse("\"op\" must be \"add\", \"edit\", \"delete\" or \"set\"");
  if (!name || !isOneWord(*name)) return refuse("\"name\" must be one word");
  if (*op == "set") {
    auto words = settingsWords(body);
    // The refusal already names the setting at fault, so it is passed on unchanged.
    if (auto* refused = std::get_if<ParsedAction>(&words)) return std::move(*refused);
    return accept([name = *name, line = "!cmd set " + *name +
                                        std::get<std::string>(words)](ActionContext& context) {
      // !cmd set answers a change with the settings it stored, and anything else is a refusal.
      return context.runChange("!cmd", line, [&](const std::string& answers) {
        // This check looks at the state after the command has run, and compares it with what the
        // command answered.
        const BotState& state = context.state();
        const auto stored = storedNameOf(state, name);
        if (!stored) return false;
        const CommandSettings* now = state.custom->settings.find(*stored);
        // A command without an entry of its own is described with default settings, so a change
        // that leaves no entry can still match.
        const std::string set =
            "Set " + commandSettingsText(*stored, now ? *now : CommandSettings{});
        // A search rather than an equality test, because the answers may hold other text around
        // the sentence.
        return answers.find(set) != std::string::npos;
      });
    });
  }
  if (*op == "delete") {
    return accept([name = *name](ActionContext& context) {
      return context.runCommand("!cmd", "!cmd delete " + name);
    });
  }
  const auto text = stringMember(body, "text");
  if (!text || !isOneLine(*text)) return refuse("\"text\" must be one line of text");
  return accept([edit = *op == "edit", name = *name, text = *text](ActionContext& context) {
    // An edit is also sent as !cmd add, so without this check, editing a missing name would ask
    // for a new command.
    if (edit && !context.state().commands.contains(storedName(name)))
      return ActionResult{false, "There is no command " + storedName(name) + " to edit"};
    return context.runCommand("!cmd", "!cmd add " + name + " " + text);
  });
}

ParsedAction timedAction(const json& body) {
  // The presence of "clear" decides the request, and any "minutes" or "text" beside it is ignored.
  if (const auto clear = body.find("clear"); clear != body.end()) {
    // A false value is refused rather than read as a request to set a message.
    if (!clear->is_boolean() || !clear->get<bool>()) return refuse("\"clear\" must be true");
    return accept([](ActionContext& context) {
      BotState& state = context.state();
      context.console().line("Dashboard: timed message cleared");
      {
        std::lock_guard lock(state.timers->lock);
        state.timers->timedMessage.reset();
      }
      // Notified after the lock is released, so a woken waiter does not find it still held here.
      state.timers->changed.notify_all();
      return ActionResult{true, "Timed message cleared"};
    });
  }
  const auto minutes = wholeMember(body, "minutes");
  const auto text = stringMember(body, "text");
  // Only the type of "minutes" is checked here; 0 or a negative number goes on to
  // parseTimedMessage.
  if (!minutes || !text || !isOneLine(*text))
    return refuse("\"minutes\" must be a whole number and \"text\" one line of text");
  return accept(
      [line = "!timedmsg " + wholeNumberText(*minutes) + " " + *text](ActionContext& context) {
        // A trial parse whose result is dropped: only its exception matters, and the stage below
        // gets the same line.
        try {
          parseTimedMessage(line);
        } catch (const CommandFailure&) {
          // Refused here rather than answered with the usage text in front of the audience.
          return ActionResult{false, "!timedMessage [EVERY _ MINUTE/S] [TIMED MESSAGE HERE]"};
        }
        return context.runTimedStage(line);
      });
}

// How many texts the timer named `name` holds; nullopt when there is none.
std::optional<std::size_t> timerTexts(BotState& state, const std::string& name) {
  // Names are compared exactly, so the caller must pass the name in lower case. The lock is held
  // for the whole walk and released before the caller goes on.
  std::lock_guard lock(state.timers->lock);
  for (const Timer& timer : state.timers->list)
    if (timer.name == name) return timer.texts.size();
  return std::nullopt;
}

ParsedAction timersAction(const json& body) {
  const auto op = stringMember(body, "op");
  const auto name = stringMember(body, "name");
  if (!op || (*op != "add" && *op != "del" && *op != "on" && *op != "off"))
    return refuse("\"op\" must be \"add\", \"del\", \"on\" or \"off\"");
  if (!name || !isOneWord(*name)) return refuse("\"name\" must be one word");
  // The line keeps the name as it was sent; only the lookups in the action use its lower-case
  // form.
  std::string line = "!timer " + *op + " " + *name;
  if (*op == "add") {
    const auto minutes = wholeMember(body, "minutes");
    const auto lines = wholeMember(body, "lines");
    const auto text = stringMember(body, "text");
    if (!minutes || !lines || !text || !isOneLine(*text))
      return refuse(
          "\"minutes\" and \"lines\" must be whole numbers and \"text\" one line of "
          "text");
    line += " " + wholeNumberText(*minutes) + " " + wholeNumberText(*lines) + " " + *text;
  }
  return accept([line, op = *op, name = lowerCase(*name)](ActionContext& context) {
    // !timer's only refusals of a dashboard's line: an unknown name, and an add its rules refuse,
    // which adds no text.
    const auto before = timerTexts(context.state(), name);
    return context.runChange("!timer", line, [&](const std::string&) {
      // "del", "on" and "off" count as done when the timer existed before the run; after a "del"
      // it could no longer be found.
      if (op != "add") return before.has_value();
      const auto after = timerTexts(context.state(), name);
      // A new timer goes from none, counted as 0, to 1 text, and one with 2 texts goes to 3. A
      // refused add leaves the count unchanged and so fails the test.
      return after && *after == before.value_or(0) + 1;
    });
  });
}

ParsedAction eventAction(const json& body) {
  const auto event = stringMember(body, "event");
  const auto op = stringMember(body, "op");
  if (!event || (*event != "lottery" && *event != "giveaway" && *event != "airdrop" &&
                 *event != "basedlottery"))
    return refuse("\"event\" must be \"lottery\", \"giveaway\", \"airdrop\" or \"basedlottery\"");
  if (!op || (*op != "start" && *op != "cancel" && *op != "draw"))
    return refuse("\"op\" must be \"start\", \"cancel\" or \"draw\"");
  std::string line = "!" + *event + " " + *op;
  // Only "start" needs an argument; with "cancel" or "draw" a sent "arg" is ignored.
  if (*op == "start") {
    const auto arg = stringMember(body, "arg");
    if (!arg || !isOneWord(*arg)) return refuse("\"arg\" must be one word");
    line += " " + *arg;
  }
  const bool tokens = *event == "airdrop" || *event == "basedlottery";
  return accept([row = "!" + *event, line, tokens](ActionContext& context) {
    // The switch covers all three operations of the two token events, so a draw or cancel is
    // refused as well while it is off.
    if (tokens && !context.state().settings.enableBased)
      return ActionResult{false, "Token rewards are off"};
    return context.runCommand(row, line);
  });
}

}  // namespace

// nullopt means that the path is not one of these, while a bad body on a known path gives a
// refusal. The body's type is checked before the path.
std::optional<ParsedAction> parseAction(const std::string& path, const json& body) {
  if (!body.is_object()) return refuse("the body must be a JSON object");
  if (path == "/api/points") return pointsAction(body);
  if (path == "/api/commands") return commandsAction(body);
  if (path == "/api/timedmsg") return timedAction(body);
  if (path == "/api/timers") return timersAction(body);
  if (path == "/api/event") return eventAction(body);
  return std::nullopt;
}

ActionFn viewerLookup(std::string name) {
  return [name = std::move(name)](ActionContext& context) {
    const ViewerView viewer = viewerView(context.state(), userKey(name));
    JsonWriter out;
    // An unknown viewer is still a successful answer, with "found" false and a null balance;
    // "found" depends on the balance alone.
    out.beginObject().key("name").value(viewer.key).key("found").value(viewer.balance.has_value());
    out.key("balance");
    out.valueOrNull(viewer.balance);
    out.key("steemAccount");
    out.valueOrNull(viewer.steemAccount);
    out.endObject();
    return ActionResult{true, out.take()};
  };
}

}  // namespace sk
