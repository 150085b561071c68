#pragma once
// When each waiting chat post may go out under a posting rate: at most `perWindow` posts in any
// window (30 s), in the order they were given, and none held back longer than `maxHold` (a minute):
// an answer that late answers nothing, so it is dropped instead. Pure bookkeeping on the times it
// is told: the PostQueue's sender thread asks it what to do and tells it when a post went out.
// Not thread-safe: its owner locks.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sk {

class PostSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  PostSchedule(std::size_t perWindow, Clock::duration window, Clock::duration maxHold);

  // A post to send, given at `now`.
  void add(std::string text, Clock::time_point now);
  bool empty() const { return waiting_.empty(); }
  std::size_t waiting() const { return waiting_.size(); }

  struct Turn {
    std::vector<std::string> dropped;         // held back too long: never to be sent
    std::optional<std::string> post;          // to send now (then call sent())
    std::optional<Clock::time_point> wakeAt;  // else, when to ask again; none while empty
  };
  // What to do at `now`: first drop the posts held back too long, then hand out the oldest post
  // when the window has room for it, or say when to ask again (when room comes, or when the oldest
  // post is to be dropped, whichever is first).
  Turn next(Clock::time_point now);

  // The post handed out last has gone out (or failed) at `at`, the end of its request: counting
  // from the end keeps its arrival, whenever within the request it was, inside the window.
  void sent(Clock::time_point at);

 private:
  struct Waiting {
    Clock::time_point given;
    std::string text;
  };
  std::size_t perWindow_;
  Clock::duration window_;
  Clock::duration maxHold_;
  std::deque<Waiting> waiting_;           // in the order given
  std::deque<Clock::time_point> recent_;  // when the posts of the last window went out
};

}  // namespace sk
