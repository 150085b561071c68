/*
 * Counts the lines with a given prefix that arrive on a descriptor, using a background thread, and
 * notes when a target count is reached. Call expect() before the lines are produced, then wait(),
 * which returns the moment the reader noted rather than the moment the waiter woke.
 */
#include "e2e_line_counter.h"

#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace sk::bench {

LineCounter::LineCounter(int fd, std::string prefix)
    : fd_(fd), prefix_(std::move(prefix)), thread_([this] { run(); }) {}

LineCounter::~LineCounter() {
  // The reader ends when the child's end of the pipe closes: the owner stops the child first.
  if (thread_.joinable()) thread_.join();
}

void LineCounter::expect(long long target) {
  std::lock_guard lock(mu_);
  count_ = 0;
  target_ = target;
  reached_.reset();
}

std::optional<Clock::time_point> LineCounter::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also covers a target reached before this call; after a timeout reached_ is still
  // empty.
  cv_.wait_for(lock, timeout, [&] { return reached_.has_value(); });
  return reached_;
}

void LineCounter::run() {
  std::vector<char> buf(1 << 20);
  std::string partial;  // the start of a line cut by a read
  for (;;) {
    ssize_t got = ::read(fd_, buf.data(), buf.size());
    if (got <= 0) return;
    long long found = 0;
    const char* p = buf.data();
    const char* end = p + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        // With prefix "Flooder: ", reads of "Floo" and "der: hi\n" are joined here and count as
        // one line.
        partial.append(p, end);
        break;
      }
      std::string_view line(p, static_cast<size_t>(nl - p));
      if (!partial.empty()) {
        partial.append(p, nl);
        line = partial;
      }
      if (line.substr(0, prefix_.size()) == prefix_) ++found;
      partial.clear();
      p = nl + 1;
    }
    if (found == 0) continue;
    const long long now = count_ += found;
    std::lock_guard lock(mu_);
    // The time is taken once per target, after the whole read that crossed it was scanned.
    if (target_ >= 0 && now >= target_ && !reached_) {
      reached_ = Clock::now();
      cv_.notify_all();
    }
  }
}

}  // namespace sk::bench
