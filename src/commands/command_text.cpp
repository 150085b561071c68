#include "commands/command_text.h"

#include <mutex>
#include <optional>
#include <vector>

#include "commands/uptime_command.h"
#include "providers/dlive/playlists.h"
#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

// The words after the one that holds the command, and the rest of the line after it, as typed.
struct Arguments {
  std::vector<std::string_view> words;
  std::string_view rest;
};

Arguments argumentsAfter(const ChatLine& line, std::string_view calledAs) {
  Arguments out;
  const std::vector<std::string_view> words = splitWords(line.text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (lowerCase(words[i]).find(calledAs) == std::string::npos) continue;
    out.words.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    const std::size_t end =
        static_cast<std::size_t>(words[i].data() - line.text.data()) + words[i].size();
    out.rest = trimSpace(std::string_view(line.text).substr(end));
    break;
  }
  return out;
}

// "A-B" with whole numbers A <= B, at most a billion apart.
std::optional<std::pair<std::int64_t, std::int64_t>> rangeOf(std::string_view text) {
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

}  // namespace

std::string commandAnswerText(BotState& state, const ChatLine& line, std::string_view calledAs,
                              std::string_view answer, std::int64_t count, Services& services) {
  if (answer.find("$(") == std::string_view::npos) return std::string(answer);
  std::optional<Arguments> arguments;
  const auto args = [&]() -> const Arguments& {
    if (!arguments) arguments = argumentsAfter(line, calledAs);
    return *arguments;
  };
  return fillPlaceholders(
      answer, [&](std::string_view name, std::string_view argument) -> std::optional<std::string> {
        if (name == "random") {
          const auto range = rangeOf(argument);
          if (!range) return std::nullopt;
          const auto span = static_cast<std::size_t>(range->second - range->first) + 1;
          return wholeNumberText(range->first +
                                 static_cast<std::int64_t>(services.random.pick(span)));
        }
        if (!argument.empty()) return std::nullopt;
        if (name == "user") return line.sender;
        if (name == "touser") {
          if (args().words.empty()) return line.sender;
          std::string_view to = args().words.front();
          if (!to.empty() && to.front() == '@') to.remove_prefix(1);
          return std::string(to.empty() ? std::string_view(line.sender) : to);
        }
        if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
          const auto index = static_cast<std::size_t>(name[0] - '1');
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
        if (name == "uptime") {
          if (!services.http) return std::string("offline");
          const auto segment =
              segmentFromPlaylists(*services.http, masterPlaylistUrl(state.settings));
          return segment ? uptimeText(*segment) : std::string("offline");
        }
        return std::nullopt;
      });
}

}  // namespace sk
