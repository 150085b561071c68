/*
 * Turns a custom command's stored answer into the text posted for one chat line. commandAnswerText
 * returns an answer without "$(" as it stands; otherwise fillOnce walks it and works out each
 * value when its placeholder is met, from the line, the settings, the ledger under ledgerLock, or
 * the uptime kept in state.custom. The length limit is applied to the finished text, not to single
 * values. mayBeCut runs the same placeholder walk with nothing filled in, so it can judge an
 * answer without a chat line.
 */
#include "commands/command_text.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/custom_commands_state.h"
#include "commands/uptime_command.h"
#include "core/bot_state.h"
#include "providers/dlive/playlists.h"
#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

// The words after the one that holds the command, and the rest of the line after it, as typed.
struct Arguments {
  // Both members point into the chat line's text, so they must not outlive that line.
  std::vector<std::string_view> words;
  std::string_view rest;
};

// The first word containing calledAs counts as the command, wherever it stands: "hey !Hug @Bob
// now" called as "!hug" gives the words "@Bob" and "now". When no single word contains it, both
// members stay empty.
Arguments argumentsAfter(const ChatLine& line, std::string_view calledAs) {
  Arguments out;
  const std::vector<std::string_view> words = splitWords(line.text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (lowerCase(words[i]).find(calledAs) == std::string::npos) continue;
    out.words.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    // The words are views into line.text, so the pointer difference is an offset; cutting there
    // keeps the viewer's own spacing in rest.
    const std::size_t end =
        static_cast<std::size_t>(words[i].data() - line.text.data()) + words[i].size();
    out.rest = trimSpace(std::string_view(line.text).substr(end));
    break;
  }
  return out;
}

// "A-B" with whole numbers A <= B, at most a billion apart.
std::optional<std::pair<std::int64_t, std::int64_t>> rangeOf(std::string_view text) {
  // Searching from index 1 leaves a leading minus to the first number: "-5-3" splits into "-5" and
  // "3".
  const std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) return std::nullopt;
  const auto low = parseWholeNumber(text.substr(0, dash));
  const auto high = parseWholeNumber(text.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  // The span in unsigned arithmetic: high - low of two signed numbers far apart would overflow.
  const std::uint64_t span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low);
  if (span > 1'000'000'000) return std::nullopt;
  return std::pair{*low, *high};
}

// The stream's uptime as !uptime words it, from the playlists at most once per kUptimeKeptMs.
std::string uptimeNow(BotState& state, Services& services) {
  if (!services.http) return "offline";
  const std::int64_t now = services.wallClockMs();
  {
    // Held only to look at the kept text, never during the playlist request below.
    std::scoped_lock lock(state.custom->uptimeLock);
    // A clock set back makes the kept time lie in the future; the text is then fetched anew
    // instead of being kept until the clock catches up.
    if (state.custom->uptimeAtMs != 0 && now >= state.custom->uptimeAtMs &&
        now - state.custom->uptimeAtMs < kUptimeKeptMs)
      return state.custom->uptimeText;
  }
  const auto segment = segmentFromPlaylists(*services.http, masterPlaylistUrl(state.settings));
  std::string text = segment ? uptimeText(*segment) : std::string("offline");
  std::scoped_lock lock(state.custom->uptimeLock);
  // "offline" is kept like any other result, so a failed lookup is not repeated at once either.
  state.custom->uptimeText = text;
  state.custom->uptimeAtMs = now;
  return text;
}

std::string fillOnce(BotState& state, const ChatLine& line, std::string_view calledAs,
                     std::string_view answer, std::int64_t count, Services& services);

bool isViewerWords(std::string_view name) {
  return name == "query" || name == "touser" ||
         (name.size() == 1 && name[0] >= '1' && name[0] <= '9');
}

}  // namespace

bool mayBeCut(std::string_view answer) {
  bool viewerWords = false;
  fillPlaceholders(answer, [&](std::string_view name, std::string_view) {
    viewerWords = viewerWords || isViewerWords(name);
    return std::optional<std::string>();
  });
  return viewerWords;
}

std::string cutNote() {
  return " (filled, its answer is cut at " + std::to_string(kLongestFilledAnswer) + " characters)";
}

std::string commandAnswerText(BotState& state, const ChatLine& line, std::string_view calledAs,
                              std::string_view answer, std::int64_t count, Services& services) {
  if (answer.find("$(") == std::string_view::npos) return std::string(answer);
  std::string filled = fillOnce(state, line, calledAs, answer, count, services);
  // An answer written with 100 bytes may fill up to 400, one written with 450 up to 450.
  const std::size_t longest = std::max(kLongestFilledAnswer, answer.size());
  if (filled.size() > longest) filled = std::string(utf8Prefix(filled, longest));
  return filled;
}

namespace {

std::string fillOnce(BotState& state, const ChatLine& line, std::string_view calledAs,
                     std::string_view answer, std::int64_t count, Services& services) {
  // The line is split on first need, so answers without viewer words skip that work.
  std::optional<Arguments> arguments;
  const auto args = [&]() -> const Arguments& {
    if (!arguments) arguments = argumentsAfter(line, calledAs);
    return *arguments;
  };
  // Each placeholder once: two hundred $(uptime) are one request, fifty $(query) one copy.
  struct Resolved {
    std::string_view name;
    std::string_view argument;
    std::optional<std::string> value;
  };
  std::vector<Resolved> resolved;
  const auto resolve = [&](std::string_view name,
                           std::string_view argument) -> std::optional<std::string> {
    if (name == "random") {
      const auto range = rangeOf(argument);
      if (!range) return std::nullopt;
      // Both ends count: "3-5" gives a span of 3, so offsets 0 to 2 reach 3, 4 and 5.
      const auto span = static_cast<std::size_t>(range->second - range->first) + 1;
      return wholeNumberText(range->first + static_cast<std::int64_t>(services.random.pick(span)));
    }
    // Only random takes an argument; "$(user x)" therefore stays as written.
    if (!argument.empty()) return std::nullopt;
    if (name == "user") return line.sender;
    if (name == "touser") {
      if (args().words.empty()) return line.sender;
      std::string_view to = args().words.front();
      if (!to.empty() && to.front() == '@') to.remove_prefix(1);
      // A lone "@" leaves nothing to name, so the sender stands in.
      return std::string(to.empty() ? std::string_view(line.sender) : to);
    }
    if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
      const auto index = static_cast<std::size_t>(name[0] - '1');
      // A missing word becomes empty text, not nullopt, so the placeholder vanishes instead of
      // being posted.
      return index < args().words.size() ? std::string(args().words[index]) : std::string();
    }
    if (name == "query") return std::string(args().rest);
    if (name == "count") return wholeNumberText(count);
    if (name == "pointsname") return state.settings.pointsSystemName;
    if (name == "points") {
      std::scoped_lock lock(state.ledgerLock);
      const std::int64_t* balance = state.points.find(line.senderKey);
      return wholeNumberText(balance ? *balance : 0);
    }
    if (name == "uptime") return uptimeNow(state, services);
    return std::nullopt;
  };
  return fillPlaceholders(answer, [&](std::string_view name, std::string_view argument) {
    // Unresolved results are remembered too, and two $(random 1-6) in one answer show the same
    // number.
    for (const Resolved& r : resolved)
      if (r.name == name && r.argument == argument) return r.value;
    resolved.push_back({name, argument, resolve(name, argument)});
    return resolved.back().value;
  });
}

}  // namespace

}  // namespace sk
