/*
 * Sends chat lines through the feed and remembers the delivered ones under consecutive numbers, so
 * the console can later turn a number back into an id. A mutex guards the list and the counter,
 * and the oldest line is dropped once the limit is passed.
 */
#include "numbered_lines.h"

#include "chat_frames.h"
#include "extensions_internal.h"
#include "sim.h"

namespace sim {

long long NumberedLines::remember(std::string id, std::string shown) {
  std::lock_guard lock(mu_);
  const long long number = next_++;
  lines_.push_back({number, std::move(id), std::move(shown)});
  if (lines_.size() > kKept) lines_.pop_front();
  return number;
}

std::optional<NumberedLines::Line> NumberedLines::find(long long number) const {
  std::lock_guard lock(mu_);
  if (lines_.empty() || number < lines_.front().number || number > lines_.back().number)
    return std::nullopt;
  return lines_[static_cast<size_t>(number - lines_.front().number)];
}

SentLine Sim::sendChatLine(const std::string& displayName, const std::string& text,
                           const SenderStanding& standing) {
  const IdentifiedFrame frame = chatText(displayName, text, standing);
  const int delivered = feed_.deliver(frame.text);
  // A line nobody received cannot be deleted from anybody's chat, so it gets no number.
  if (delivered > 0) {
    const std::string shown = displayName + ": " + text;
    const long long number = lines_.remember(frame.id, shown);
    if (opts_.interactive)
      consoleLine("[#" + std::to_string(number) + "] " + shown + "  (id " + frame.id + ")");
  }
  return {delivered, frame.id};
}

}  // namespace sim
