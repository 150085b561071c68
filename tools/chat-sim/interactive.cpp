#include "interactive.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "chat_frames.h"
#include "extensions_internal.h"

namespace sim {

namespace {

// The first round assumes the demo's settings (op and streamer are operators, the points are
// called Points, a LEMON is worth 10): every line of it gets an answer on a fresh ledger.
const char* kHelp =
    "Type a chat line as   name: text\n"
    "A first round that works on a fresh demo (op and streamer are its operators):\n"
    "  op: !gift alice 100            alice gets 100 Points\n"
    "  alice: !gamble 10              a coin flip for 10 of them\n"
    "  alice: !points                 her balance\n"
    "  /gift bob LEMON                bob sends a gift worth 10 Points\n"
    "  /uptime 900                    the stream has run 30 minutes; then   bob: !uptime\n"
    "  op: !cmd add hi Hello there!   a command of your own; then   bob: !hi\n"
    "Simulator commands:\n"
    "  /gift NAME CODE     a gift (LEMON, ICE_CREAM, DIAMOND, NINJAGHINI, NINJET)\n"
    "  /uptime SEGMENT     the stream is live and its first segment is SEGMENT\n"
    "                      (2 s each: 900 is 30 minutes, 1800 an hour)\n"
    "  /offline, /online   take the stream's playlists away or bring them back\n"
    "  /posts              every post the bot has made, with its problems if any\n"
    "  /help, /quit\n"
    "The bot's posts appear as   bot> text";

void say(const std::string& line) {
  consoleLine(line);
}

// The words after the command, split at white space; this console knows no quoting.
std::vector<std::string> argumentsOf(std::istringstream& in) {
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Decimal digits only, within range: "30m", "-5", "1e3" and "0x10" are not segment numbers.
std::optional<long long> segmentNumber(const std::string& text) {
  long long n = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [at, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || at != end) return std::nullopt;
  return n;
}

void showPosts(Sim& sim) {
  std::vector<RecordedPost> posts;
  {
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

void setUptime(Sim& sim, std::optional<long long> segment, bool online) {
  std::lock_guard lock(sim.mu);
  if (segment) sim.uptime.segment = *segment;
  sim.uptime.online = online;
}

void uptime(Sim& sim, const std::vector<std::string>& args) {
  std::optional<long long> n;
  if (args.size() == 1) n = segmentNumber(args[0]);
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

void gift(Sim& sim, const std::vector<std::string>& args) {
  if (args.size() != 2) return say("(no gift sent) usage: /gift NAME CODE");
  const int k = sim.feed().deliver(giftFrame(args[0], args[1]));
  if (k == 0) say("(no bot is listening to the feed yet)");
}

void command(Sim& sim, const std::string& line) {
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
  say("unknown command " + word + "; /help lists them");
}

// The help is shown once the bot has subscribed, below its start-up report, where the first line
// is typed; before that it would scroll away.
void helpOnceTheBotListens(Sim& sim) {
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
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '/') {
      command(sim, line);
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) {
      say("type   name: text   (or /help)");
      continue;
    }
    const int k = sim.feed().deliver(chatTextFrame(line.substr(0, colon), line.substr(colon + 2)));
    if (k == 0) say("(no bot is listening to the feed yet)");
  }
  shutdownNow();
}

}  // namespace sim
