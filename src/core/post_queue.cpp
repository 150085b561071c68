/*
 * Cuts each text into pieces and either posts them at once or, under a rate, hands them to a
 * PostSchedule that one sender thread empties. Callers and that thread share only the schedule,
 * under the mutex. The thread asks for a turn, acts on it unlocked, reports the send and asks
 * again.
 */
#include "core/post_queue.h"

#include <exception>
#include <string_view>
#include <vector>

#include "core/post_pieces.h"
#include "util/text.h"

namespace sk {

namespace {

constexpr std::size_t kShownBytes = 60;

}  // namespace

std::string droppedPostLine(const std::string& text) {
  const std::string_view start = utf8Prefix(text, kShownBytes);
  return "Dropped a post held back over a minute by the posting rate: " + consoleSafe(start) +
         (start.size() < text.size() ? "..." : "");
}

PostQueue::PostQueue(ChatSink& inner, const PostingLimits& limits, Console& console)
    : inner_(inner), limits_(limits), console_(console) {
  if (!limits_.postsPer30Seconds) return;
  // The schedule must be there before the thread starts, since run() uses it at once. Neither is
  // replaced later, so sendMessage() may test for it without the lock.
  schedule_.emplace(*limits_.postsPer30Seconds, limits_.window, limits_.maxHold);
  sender_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void PostQueue::sendMessage(const std::string& text) {
  std::vector<std::string> pieces = postPieces(text, limits_.maxPostLength);
  if (!schedule_) {
    for (const std::string& piece : pieces) inner_.sendMessage(piece);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const auto now = PostSchedule::Clock::now();
    for (std::string& piece : pieces) schedule_->add(std::move(piece), now);
  }
  wake_.notify_one();
}

void PostQueue::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    PostSchedule::Turn turn = schedule_->next(PostSchedule::Clock::now());
    if (!turn.dropped.empty() || turn.post) {
      // Posting may block, so the lock is let go and callers can queue meanwhile. The turn owns
      // its texts, so they stay valid.
      lock.unlock();
      for (const std::string& text : turn.dropped) console_.failureNow(droppedPostLine(text));
      if (turn.post) post(*turn.post);
      lock.lock();
      // Reached after a failed post too, since post() catches the failure: a failed request uses
      // up room in the window as well.
      if (turn.post) schedule_->sent(PostSchedule::Clock::now());
      continue;
    }
    // Idle while nothing waits; otherwise until room comes or the oldest post is to be dropped.
    if (turn.wakeAt)
      wake_.wait_until(lock, stop, *turn.wakeAt, [] { return false; });
    else
      wake_.wait(lock, stop, [this] { return !schedule_->empty(); });
  }
}

// Nobody waits for the post on this thread, so its failure is told here.
void PostQueue::post(const std::string& piece) {
  try {
    inner_.sendMessage(piece);
  } catch (const std::exception& failure) {
    console_.failureNow(failure.what());
  }
}

}  // namespace sk
