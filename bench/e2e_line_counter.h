#pragma once
// The end-to-end benchmark's line counter: reads a child's standard output as fast as it comes and
// notes the moment a count of lines is reached.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sk::bench {

using Clock = std::chrono::steady_clock;

// Counts the lines, on a child's standard output, that start with a prefix; notes the moment the
// count reaches a target.
class LineCounter {
 public:
  LineCounter(int fd, std::string prefix);
  ~LineCounter();
  void expect(long long target);  // a new target, counting from zero
  // Waits until the target is reached; returns the moment it was, or nullopt on time-out.
  std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout);
  long long count() const { return count_.load(); }

 private:
  void run();

  int fd_;
  std::string prefix_;
  std::atomic<long long> count_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  long long target_ = -1;
  std::optional<Clock::time_point> reached_;
  std::thread thread_;  // last: it reads the members above from its start
};

}  // namespace sk::bench
