#pragma once
// Runs `work` on a thread of its own and waits at most `limit` for it. A thread stuck for ever (a
// lost wake-up) cannot be taken back, so past the limit the test program says what hung and ends
// at once, failing, instead of holding the whole suite until ctest's own timeout.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace sk::test {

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
