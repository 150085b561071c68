#include "interactive.h"

#include <iostream>
#include <sstream>

#include "chat_frames.h"
#include "extensions_internal.h"

namespace sim {

namespace {

const char* kHelp =
    "Type a chat line as   name: text      e.g.  alice: !gamble 10\n"
    "  /gift NAME CODE     a gift (LEMON, ICE_CREAM, DIAMOND, NINJAGHINI, NINJET)\n"
    "  /uptime N           the stream is live and its first segment is N (2 s each)\n"
    "  /offline, /online   take the stream's playlists away or bring them back\n"
    "  /posts              every post the bot has made, with its problems if any\n"
    "  /help, /quit\n"
    "The bot's posts appear as   bot> text";

void say(const std::string& line) {
  consoleLine(line);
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

void command(Sim& sim, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "/quit") shutdownNow();
  if (word == "/help") return say(kHelp);
  if (word == "/posts") return showPosts(sim);
  if (word == "/offline") return setUptime(sim, std::nullopt, false), say("(stream offline)");
  if (word == "/online") return setUptime(sim, std::nullopt, true), say("(stream online)");
  if (word == "/uptime") {
    long long n = 0;
    if (!(in >> n) || n < 0) return say("usage: /uptime SEGMENT");
    setUptime(sim, n, true);
    return say("(stream online, first segment " + std::to_string(n) + ")");
  }
  if (word == "/gift") {
    std::string sender, code;
    if (!(in >> sender >> code)) return say("usage: /gift NAME CODE");
    const int k = sim.feed().deliver(giftFrame(sender, code));
    if (k == 0) say("(no bot is listening to the feed yet)");
    return;
  }
  say("unknown command " + word + "; /help lists them");
}

}  // namespace

void runInteractive(Sim& sim) {
  say(kHelp);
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
