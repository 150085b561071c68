#include "util/repeat_limiter.h"

#include <utility>

namespace sk {
namespace {

// Reports whose quiet time is over are forgotten once there are more than this many, so that
// reports that differ each time (a changing detail) cannot grow the table without bound.
constexpr std::size_t kRemembered = 64;

}  // namespace

RepeatLimiter::RepeatLimiter(std::chrono::steady_clock::duration quietTime, Clock clock)
    : quietTime_(quietTime), clock_(std::move(clock)) {}

bool RepeatLimiter::allow(const std::string& report) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (lastAllowed_.size() > kRemembered) {
    std::erase_if(lastAllowed_,
                  [&](const auto& entry) { return now - entry.second >= quietTime_; });
  }
  auto [it, inserted] = lastAllowed_.try_emplace(report, now);
  if (inserted) return true;
  if (now - it->second < quietTime_) return false;
  it->second = now;
  return true;
}

}  // namespace sk
