#pragma once
// Keeps a failure that recurs on every chat line or every post from flooding the console: the
// same report is let through at most once per quiet time. Thread-safe.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sk {

class RepeatLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit RepeatLimiter(std::chrono::steady_clock::duration quietTime,
                         Clock clock = std::chrono::steady_clock::now);

  // True when `report` was not let through within the quiet time before now; it then counts as
  // let through now.
  bool allow(const std::string& report);

 private:
  std::chrono::steady_clock::duration quietTime_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> lastAllowed_;
};

}  // namespace sk
