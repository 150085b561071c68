#pragma once
// Small stand-ins for the seams, shared by the in-process benchmarks. They do as little as they
// can, so a benchmark measures the bot's work and not the stand-in's.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/seams.h"

namespace sk::bench {

// Keeps the last post and a count, so the compiler cannot drop the work that made them.
class CountingSink : public ChatSink {
 public:
  void sendMessage(const std::string& text) override {
    last = text;
    ++count;
  }
  std::string last;
  std::int64_t count = 0;
};

class FixedRandom : public Random {
 public:
  int coin() override { return 1; }
  std::size_t pick(std::size_t) override { return 0; }
};

class NoTicker : public Ticker {
 public:
  void sleepTick() override {}
};

// A scratch folder on the disk the bot's state files live on (the working folder, not /tmp,
// which may be memory), removed with everything in it at the end of the benchmark.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::current_path() / "sk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Distinct lower-case viewer names of realistic length ("viewer_0000042_xq" style).
inline std::vector<std::string> viewerNames(std::size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "viewer_" + std::to_string(i);
    name.push_back(static_cast<char>('a' + i % 26));
    name.push_back(static_cast<char>('a' + (i / 26) % 26));
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace sk::bench
