// The chat lines the simulator has sent, each under a short number that its console shows, so
// that a person can name a line in /delete without copying its id.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class NumberedLines {
 public:
  // Only the latest lines are remembered, so that a long rehearsal does not grow without end.
  static constexpr size_t kKept = 1000;

  struct Line {
    long long number = 0;
    std::string id;
    std::string shown;  // "name: text", for the console's confirmation
  };

  // Remembers a line and returns its number: 1 for the first, one more for each after it.
  long long remember(std::string id, std::string shown);
  // nullopt when the number was never given or the line has been forgotten.
  std::optional<Line> find(long long number) const;

 private:
  mutable std::mutex mu_;
  std::deque<Line> lines_;  // numbers ascending without gaps
  long long next_ = 1;
};

}  // namespace sim
