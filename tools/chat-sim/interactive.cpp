/*
 * Turns lines typed on standard input into simulated service traffic. The reading loop hands slash
 * commands to a dispatcher and splits other lines into a name and a text that go out as chat.
 * Channel events are built as frames and delivered through the feed, whose delivery count decides
 * whether the console reports that no bot is listening. Stream settings and recorded posts belong
 * to the shared simulator and are touched under its mutex, while the moderator set stays with the
 * console thread. A detached thread prints the help once a subscription appears.
 */
#include "interactive.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "chat_frames.h"
#include "extensions_internal.h"

namespace sim {

namespace {

// The first round assumes the demo's settings (op and streamer are operators, the points are
// called Points, a LEMON is worth 10): every chat line and the gift of it gets an answer on a
// fresh ledger; what the follow gets is up to the bot's settings for channel events.
const char* kHelp =
    "Type a chat line as   name: text\n"
    "A first round that works on a fresh demo (op and streamer are its operators):\n"
    "  op: !gift alice 100            alice gets 100 Points\n"
    "  alice: !gamble 10              a coin flip for 10 of them\n"
    "  alice: !points                 her balance\n"
    "  /gift bob LEMON                bob sends a gift worth 10 Points\n"
    "  /follow carol                  carol follows the channel\n"
    "  /uptime 900                    the stream has run 30 minutes; then   bob: !uptime\n"
    "  op: !cmd add hi Hello there!   a command of your own; then   bob: !hi\n"
    "Simulator commands:\n"
    "  /gift NAME CODE        a gift (LEMON, ICE_CREAM, DIAMOND, NINJAGHINI, NINJET)\n"
    "  /follow NAME           NAME follows the channel\n"
    "  /sub NAME [MONTHS]     NAME subscribes, in month MONTHS of the subscription (1)\n"
    "  /host NAME [VIEWERS]   NAME hosts the channel, bringing VIEWERS viewers (1)\n"
    "  /delete N ...          the service deletes chat line [#N] (or the line with that id)\n"
    "  /ban NAME              NAME is banned from the chat\n"
    "  /mod NAME              NAME becomes a moderator (their lines then say so); /unmod NAME\n"
    "  /chatmode MODE         the chat's mode changes (FOLLOWONLY, for instance)\n"
    "  /uptime SEGMENT        the stream is live and its first segment is SEGMENT\n"
    "                         (2 s each: 900 is 30 minutes, 1800 an hour)\n"
    "  /offline, /online      take the stream's playlists away or bring them back\n"
    "  /posts                 every post the bot has made, with its problems if any\n"
    "  /help, /quit\n"
    "Each chat line the bot is sent shows as   [#N] name: text  (id ...)\n"
    "The bot's posts appear as   bot> text";

// What the console remembers between lines; only its own thread touches it.
struct ConsoleState {
  std::set<std::string> moderators;  // lower-cased names given /mod
};

void say(const std::string& line) {
  consoleLine(line);
}

// The words after the command, split at white space; this console knows no quoting.
std::vector<std::string> argumentsOf(std::istringstream& in) {
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Decimal digits only, within range: "30m", "-5", "1e3" and "0x10" are not whole numbers.
std::optional<long long> wholeNumber(const std::string& text) {
  long long n = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // from_chars accepts a minus sign, hence the digit check above. It stops at the first character
  // that does not fit, so "30m" yields 30 with at on the m and fails the end check. A number too
  // large for long long comes back as an error.
  auto [at, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

void showPosts(Sim& sim) {
  std::vector<RecordedPost> posts;
  {
    // Copied under the lock and printed after its release, so slow console output does not hold up
    // other threads that need sim.mu.
    std::lock_guard lock(sim.mu);
    posts = sim.posts;
  }
  if (posts.empty()) say("(no posts yet)");
  for (const auto& p : posts) {
    std::string line = (p.valid ? "  ok  " : "  BAD ") + p.text;
    for (const auto& problem : p.problems) line += "\n        " + problem;
    say(line);
  }
}

// An empty segment leaves the current one in place, so /offline and /online switch the stream
// without losing the uptime set before. Both fields change under one lock, so a reader holding
// sim.mu cannot see the new segment with the old online state.
void setUptime(Sim& sim, std::optional<long long> segment, bool online) {
  std::lock_guard lock(sim.mu);
  if (segment) sim.uptime.segment = *segment;
  sim.uptime.online = online;
}

// Takes exactly one whole number and also brings the stream online, even after /offline. Otherwise
// nothing changes: "/uptime 30 m" has its "30 m" quoted back, and a bare /uptime gets the usage
// line.
void uptime(Sim& sim, const std::vector<std::string>& args) {
  std::optional<long long> n;
  if (args.size() == 1) n = wholeNumber(args[0]);
  if (!n) {
    std::string given;
    for (const auto& word : args) given += (given.empty() ? "" : " ") + word;
    if (given.empty()) return say("(uptime unchanged) usage: /uptime SEGMENT; 900 is 30 minutes");
    return say("(uptime unchanged: \"" + given +
               "\" is not a segment number; /uptime 900 is 30 minutes)");
  }
  setUptime(sim, n, true);
  say("(stream online, first segment " + std::to_string(*n) + ")");
}

// Sends a channel event and says what happened, or that nobody heard it.
void sendEvent(Sim& sim, const std::string& frame, const std::string& done) {
  say(sim.feed().deliver(frame) == 0 ? "(no bot is listening to the feed yet)" : done);
}

void gift(Sim& sim, const std::vector<std::string>& args) {
  if (args.size() != 2) return say("(no gift sent) usage: /gift NAME CODE");
  // A gift that was delivered prints no confirmation here, unlike the events that go through
  // sendEvent.
  const int k = sim.feed().deliver(giftFrame(args[0], args[1]));
  if (k == 0) say("(no bot is listening to the feed yet)");
}

void follow(Sim& sim, const std::vector<std::string>& args) {
  if (args.size() != 1) return say("(no follow sent) usage: /follow NAME");
  sendEvent(sim, followFrame(args[0]), "(" + args[0] + " follows the channel)");
}

// NAME and an optional whole number of at least `least`, which is `fallback` when left out.
std::optional<long long> countAfterName(const std::vector<std::string>& args, long long least,
                                        long long fallback) {
  if (args.empty() || args.size() > 2) return std::nullopt;
  // The fallback is returned without being checked against least. For /sub, "bob" gives month 1
  // and "bob 0" is refused; for /host, "bob 0" is accepted.
  if (args.size() == 1) return fallback;
  const auto n = wholeNumber(args[1]);
  if (!n || *n < least) return std::nullopt;
  return n;
}

void subscribe(Sim& sim, const std::vector<std::string>& args) {
  const auto months = countAfterName(args, 1, 1);
  if (!months) return say("(no subscription sent) usage: /sub NAME [MONTHS], MONTHS from 1");
  sendEvent(sim, subscriptionFrame(args[0], *months),
            "(" + args[0] + " subscribes, month " + std::to_string(*months) + ")");
}

void host(Sim& sim, const std::vector<std::string>& args) {
  const auto viewers = countAfterName(args, 0, 1);
  if (!viewers) return say("(no host sent) usage: /host NAME [VIEWERS], VIEWERS from 0");
  sendEvent(sim, hostFrame(args[0], *viewers),
            "(" + args[0] + " hosts the channel with " + std::to_string(*viewers) +
                (*viewers == 1 ? " viewer)" : " viewers)"));
}

// Each word names a line: a number shown as [#N] (with or without the #), or else an id as is.
void deleteLines(Sim& sim, const std::vector<std::string>& args) {
  if (args.empty()) return say("(nothing deleted) usage: /delete N (a line's [#N]) or /delete ID");
  std::vector<std::string> ids;
  std::string named;
  for (const auto& word : args) {
    const auto number = wholeNumber(word.starts_with("#") ? word.substr(1) : word);
    std::string part = "id " + word;
    if (number) {
      // An unknown number returns before anything is delivered, so a list with one forgotten line
      // deletes none of the others.
      const auto line = sim.numberedLines().find(*number);
      if (!line)
        return say("(nothing deleted: no line #" + std::to_string(*number) + " among the last " +
                   std::to_string(NumberedLines::kKept) + " sent)");
      ids.push_back(line->id);
      part = "#" + std::to_string(*number) + " " + line->shown;
    } else {
      ids.push_back(word);
    }
    named += (named.empty() ? "" : ", ") + part;
  }
  sendEvent(sim, deletionFrame(ids), "(deleted " + named + ")");
}

void ban(Sim& sim, const std::vector<std::string>& args) {
  if (args.size() != 1) return say("(no ban sent) usage: /ban NAME");
  sendEvent(sim, banFrame(args[0]), "(" + args[0] + " is banned)");
}

void moderator(Sim& sim, ConsoleState& console, const std::vector<std::string>& args, bool add) {
  if (args.size() != 1)
    return say(add ? "(no change sent) usage: /mod NAME" : "(no change sent) usage: /unmod NAME");
  // The set changes before the delivery and whatever its result, so later chat lines from this
  // name carry the new role even if no bot was listening now. Names are lower-cased both here and
  // in chatLine, so /mod Alice also covers alice.
  if (add)
    console.moderators.insert(lowerAscii(args[0]));
  else
    console.moderators.erase(lowerAscii(args[0]));
  sendEvent(sim, moderatorFrame(args[0], add),
            "(" + args[0] + (add ? " is a moderator now)" : " is no longer a moderator)"));
}

void chatMode(Sim& sim, const std::vector<std::string>& args) {
  if (args.size() != 1) return say("(no mode sent) usage: /chatmode MODE");
  sendEvent(sim, chatModeFrame(args[0]), "(chat mode " + args[0] + ")");
}

// Splits off the command word and passes on the rest: "/gift bob LEMON" calls gift with bob and
// LEMON. Each match returns, so only an unknown word reaches the last line; /quit needs no return
// because shutdownNow ends the process.
void command(Sim& sim, ConsoleState& console, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  const std::vector<std::string> args = argumentsOf(in);
  if (word == "/quit") shutdownNow();
  if (word == "/help") return say(kHelp);
  if (word == "/posts") return showPosts(sim);
  if (word == "/offline") return setUptime(sim, std::nullopt, false), say("(stream offline)");
  if (word == "/online") return setUptime(sim, std::nullopt, true), say("(stream online)");
  if (word == "/uptime") return uptime(sim, args);
  if (word == "/gift") return gift(sim, args);
  if (word == "/follow") return follow(sim, args);
  if (word == "/sub") return subscribe(sim, args);
  if (word == "/host") return host(sim, args);
  if (word == "/delete") return deleteLines(sim, args);
  if (word == "/ban") return ban(sim, args);
  if (word == "/mod") return moderator(sim, console, args, true);
  if (word == "/unmod") return moderator(sim, console, args, false);
  if (word == "/chatmode") return chatMode(sim, args);
  say("unknown command " + word + "; /help lists them");
}

// A typed line goes out as the service would send it, from a moderator when /mod made one.
void chatLine(Sim& sim, const ConsoleState& console, const std::string& name,
              const std::string& text) {
  SenderStanding standing;
  if (console.moderators.count(lowerAscii(name))) standing.roomRole = "Moderator";
  // In interactive mode sendChatLine prints the numbered line itself, so only a count of zero
  // needs a message here.
  if (sim.sendChatLine(name, text, standing).delivered == 0)
    say("(no bot is listening to the feed yet)");
}

// The help is shown once the bot has subscribed, below its start-up report, where the first line
// is typed; before that it would scroll away.
void helpOnceTheBotListens(Sim& sim) {
  // The thread holds sim by reference and is never joined; this works because runInteractive ends
  // the process instead of returning. It polls about ten times a second, so a subscription that
  // comes and goes between two checks is missed and the wait goes on.
  std::thread([&sim] {
    while (sim.feed().state()["subscribed"].get<long long>() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    say(kHelp);
  }).detach();
}

}  // namespace

void runInteractive(Sim& sim) {
  say("Waiting for the bot to subscribe to the chat feed; /help shows what to type.");
  helpOnceTheBotListens(sim);
  ConsoleState console;
  std::string line;
  while (std::getline(std::cin, line)) {
    // getline strips only the line feed. With CRLF input the carriage return would otherwise end
    // up in the chat text, and a blank line would not count as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '/') {
      command(sim, console, line);
      continue;
    }
    // Splits at the first colon followed by a space, so "bob: note: hi" is bob saying "note: hi".
    // An empty name, or "bob:hi" with no space, gets the hint instead.
    const auto colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) {
      say("type   name: text   (or /help)");
      continue;
    }
    chatLine(sim, console, line.substr(0, colon), line.substr(colon + 2));
  }
  // End of input ends the process just as /quit does. The function is declared noreturn, so
  // control must not run past this call.
  shutdownNow();
}

}  // namespace sim
