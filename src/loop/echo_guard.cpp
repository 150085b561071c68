/*
 * Keeps recent posts in a deque, oldest first, and matches chat lines to them by exact text under
 * one mutex.
 */
#include "loop/echo_guard.h"

#include <algorithm>

namespace sk {

EchoGuard::EchoGuard(std::chrono::seconds window, std::function<Clock::time_point()> now)
    : window_(window), now_(std::move(now)) {}

void EchoGuard::recordPost(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Read under the lock so posts_ stays in time order; expire stops at the first post still within
  // the window.
  Clock::time_point now = now_();
  expire(now);
  posts_.push_back({now, text});
}

bool EchoGuard::takeEcho(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (posts_.empty()) return false;  // the usual line, in a chat the bot has not answered lately
  expire(now_());
  auto it = std::find_if(posts_.begin(), posts_.end(),
                         [&](const Post& post) { return post.text == text; });
  if (it == posts_.end()) return false;
  // Text posted twice needs two echoes to use it up.
  posts_.erase(it);
  return true;
}

void EchoGuard::expire(Clock::time_point now) {
  while (!posts_.empty() && now - posts_.front().at > window_) posts_.pop_front();
}

}  // namespace sk
