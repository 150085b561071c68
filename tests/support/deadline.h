#pragma once
// Waiting on other threads in tests, with a limit a passing run never reaches: `eventually` polls
// a condition until it holds or a deadline passes; `finishesWithin` runs work that may hang for
// ever (a lost wake-up) and ends the test program if it does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace sk::test {

// Asks `condition` until it holds (true) or `limit` has passed (false), sleeping `every` between
// asks; it is asked once more at the deadline, so a condition that came true during the last sleep
// still counts.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// Runs `work` on a thread of its own and waits at most `limit` for it. A thread stuck for ever (a
// lost wake-up) cannot be taken back, so past the limit the test program says what hung and ends
// at once, failing, instead of holding the whole suite until ctest's own timeout.
inline void finishesWithin(std::chrono::seconds limit, const char* what,
                           const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish within %lld s\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  worker.join();
}

}  // namespace sk::test
