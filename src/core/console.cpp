#include "core/console.h"

#include "core/console_process.h"

namespace sk {

void Console::line(std::string_view text) {
  append({text, LineKind::plain, {}});
}

void Console::failure(std::string_view text, std::string_view reason) {
  append({text, LineKind::failure, reason.empty() ? text : reason});
}

void Console::append(const PrintedLine& line) {
  if (tap_) tap_->printed(line);
  std::lock_guard lock(mutex_);
  if (line.kind == LineKind::warning) warnings_.emplace_back(line.text);
  buffer_.append(line.text);
  buffer_.push_back('\n');
  writeWhenFull();
}

void Console::framed(std::string_view text) {
  if (tap_) tap_->printed({text, LineKind::plain, {}});
  std::lock_guard lock(mutex_);
  buffer_.push_back('\n');
  buffer_.append(text);
  buffer_.append("\n\n");
  writeWhenFull();
}

// A flood that never lets the feed go quiet must neither hold its lines back nor grow the buffer
// without end: a full buffer is written at once, in whole lines.
void Console::writeWhenFull() {
  if (buffer_.size() >= kBatchBytes) writeBuffered();
}

void Console::writeBuffered() {
  if (buffer_.empty()) return;
  write(buffer_);
  buffer_.clear();
}

void Console::flush() {
  // Written under the lock so that lines from several threads keep their order.
  std::lock_guard lock(mutex_);
  writeBuffered();
}

void Console::lineNow(std::string_view text) {
  line(text);
  flush();
}

void Console::failureNow(std::string_view text, std::string_view reason) {
  failure(text, reason);
  flush();
}

void Console::warningNow(std::string_view text) {
  append({text, LineKind::warning, text});
  flush();
}

void Console::setTap(ConsoleTap* tap) {
  std::vector<std::string> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = warnings_;
  }
  if (tap)
    for (const std::string& text : earlier) tap->printed({text, LineKind::warning, text});
  tap_ = tap;
}

void Console::write(std::string_view bytes) {
  if (out_ != nullptr) writeToConsole(out_, bytes);
}

}  // namespace sk
