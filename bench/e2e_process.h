#pragma once
// Child processes of the end-to-end benchmarks: started without a shell, standard output piped
// to a line counter when asked, ended by their own id.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sk::bench {

using Clock = std::chrono::steady_clock;

class Child {
 public:
  // Starts argv[0] in cwd. With pipeOut, standard output is a pipe readable through outFd();
  // otherwise it goes to /dev/null. Standard error is kept.
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool pipeOut);
  ~Child();  // kills and reaps
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int outFd() const { return outFd_; }
  bool running();
  // Resident set size in kB from /proc/PID/status; nullopt when it cannot be read.
  std::optional<long> residentKb() const;
  void stop();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
};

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
  std::thread thread_;
  std::atomic<long long> count_{0};
  std::mutex mu_;  // guards target_ and reached_
  std::condition_variable cv_;
  long long target_ = -1;
  std::optional<Clock::time_point> reached_;
};

// A folder for one run's files (on the disk the benchmark runs on), removed afterwards.
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace sk::bench
