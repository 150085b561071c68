/*
 * Keeps the waiting posts and the times of recent sends, both oldest first, so next() looks only
 * at their fronts. The owner must call sent() after a turn with a post, or that post goes
 * uncounted.
 */
#include "core/post_schedule.h"

#include <algorithm>
#include <utility>

namespace sk {

// A rate of 0 becomes 1: with 0, next() would read the front of an empty recent_.
PostSchedule::PostSchedule(std::size_t perWindow, Clock::duration window, Clock::duration maxHold)
    : perWindow_(std::max<std::size_t>(perWindow, 1)), window_(window), maxHold_(maxHold) {}

void PostSchedule::add(std::string text, Clock::time_point now) {
  waiting_.push_back({now, std::move(text)});
}

PostSchedule::Turn PostSchedule::next(Clock::time_point now) {
  Turn turn;
  while (!waiting_.empty() && now - waiting_.front().given >= maxHold_) {
    turn.dropped.push_back(std::move(waiting_.front().text));
    waiting_.pop_front();
  }
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  if (waiting_.empty()) return turn;
  if (recent_.size() < perWindow_) {
    turn.post = std::move(waiting_.front().text);
    waiting_.pop_front();
    return turn;
  }
  // With room in 20 s and the oldest post due to be dropped in 15 s, this is 15 s away.
  turn.wakeAt = std::min(recent_.front() + window_, waiting_.front().given + maxHold_);
  return turn;
}

void PostSchedule::sent(Clock::time_point at) {
  recent_.push_back(at);
}

}  // namespace sk
