/*
 * Cuts each text into pieces and posts them on the caller's thread or, with a rate, files them in
 * a PostSchedule that a sender thread empties. Callers and sender share the schedule, the pending
 * reports and the drop tally under mutex_, which is released while posting or printing so that a
 * slow service holds up no caller. Finished reports are gathered under the lock and run on the
 * thread that calls runDelivered().
 */
#include "loop/post_queue.h"

#include <exception>
#include <string_view>
#include <vector>

#include "util/post_pieces.h"
#include "util/text.h"

namespace sk {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kShownBytes = 60;

// Per thread, so the sender never sees a caller's scope; queue() therefore reads the origin while
// still on the caller's thread.
thread_local const PostOriginScope* tCurrentOrigin = nullptr;

}  // namespace

// outer_ links the scopes into a stack: they must end on the thread that opened them, in reverse
// order, or tCurrentOrigin would point at a dead scope.
PostOriginScope::PostOriginScope(PostFrom from) : from_(std::move(from)), outer_(tCurrentOrigin) {
  tCurrentOrigin = this;
}

PostOriginScope::~PostOriginScope() {
  tCurrentOrigin = outer_;
}

const PostFrom& PostOriginScope::current() {
  static const PostFrom none;
  return tCurrentOrigin ? tCurrentOrigin->from_ : none;
}

std::string droppedPostLine(const std::string& text, DropCause cause) {
  const std::string_view start = utf8Prefix(text, kShownBytes);
  const char* why = cause == DropCause::heldTooLong
                        ? "Dropped a post held back over a minute by the posting rate: "
                        : "Dropped a post over the posts one viewer or answer may have waiting: ";
  return why + consoleSafe(start) + (start.size() < text.size() ? "..." : "");
}

std::string droppedPostsSummary(std::size_t count) {
  return "Dropped " + std::to_string(count) + (count == 1 ? " more post" : " more posts") +
         " in the last minute (held back over a minute by the posting rate, or over the posts one "
         "viewer or answer may have waiting)";
}

PostQueue::PostQueue(ChatSink& inner, const PostingLimits& limits, Console& console)
    : inner_(inner), limits_(limits), console_(console) {
  // An empty schedule_ is what tells the other methods to post directly. The thread starts last
  // because run() uses schedule_ at once.
  if (!limits_.postsPer30Seconds) return;
  schedule_.emplace(*limits_.postsPer30Seconds, limits_.window, limits_.maxHold, limits_.bounds);
  sender_ = std::thread([this] { run(); });
}

PostQueue::~PostQueue() {
  if (!sender_.joinable()) return;
  {
    // Set under the mutex, so the sender cannot test the flag, miss the notification and then
    // sleep on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  sender_.join();
}

void PostQueue::sendMessage(const std::string& text) {
  deliver(text);
}

bool PostQueue::deliver(const std::string& text) {
  if (schedule_) return queue(text, nullptr);
  bool taken = true;
  // deliver() stands before && so that a refused piece does not keep the later ones from being
  // tried; only an exception stops them.
  for (const std::string& piece : postPieces(text, limits_.maxPostLength))
    taken = inner_.deliver(piece) && taken;
  return taken;
}

void PostQueue::sendTracked(const std::string& text, PostDelivered delivered) {
  if (!schedule_) {
    const bool taken = deliver(text);
    if (delivered) delivered(taken);
    return;
  }
  queue(text, std::move(delivered));
}

bool PostQueue::queue(const std::string& text, PostDelivered delivered) {
  std::vector<std::string> pieces = postPieces(text, limits_.maxPostLength);
  std::vector<std::string> lines;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    PostSchedule::Added added = schedule_->add(std::move(pieces), now, PostOriginScope::current());
    // Answer 0 means nothing was queued: no pieces, a text already waiting, or a viewer over the
    // bound. With a report, that goes straight to finished_ as not taken; an answer that lost its
    // tail starts as not taken too.
    queued = added.answer != 0;
    if (delivered) {
      if (queued)
        tracked_[added.answer] = {std::move(delivered), added.dropped.empty()};
      else
        finished_.emplace_back(std::move(delivered), false);
    }
    if (!added.dropped.empty()) lines = countDrops(added.dropped, DropCause::overBound, now);
  }
  print(lines);
  wake_.notify_one();
  return true;
}

bool PostQueue::runDelivered() {
  if (!schedule_) return false;  // every report was given as its post went
  std::vector<std::pair<PostDelivered, bool>> reports;
  {
    std::lock_guard lock(mutex_);
    if (finished_.empty()) return false;
    // Swapped out so the reports run without the lock; one that posts through this queue again
    // would otherwise deadlock.
    reports.swap(finished_);
  }
  for (auto& [delivered, taken] : reports) delivered(taken);
  return true;
}

void PostQueue::settle(const PostSchedule::Piece& piece, bool taken) {
  const auto it = tracked_.find(piece.answer);
  if (it == tracked_.end()) return;
  // One failed piece decides the whole answer: true, false, true reports false, and only once the
  // last piece is settled.
  it->second.taken = it->second.taken && taken;
  if (!piece.last) return;
  finished_.emplace_back(std::move(it->second.delivered), it->second.taken);
  tracked_.erase(it);
}

std::vector<std::string> PostQueue::countDrops(const std::vector<std::string>& texts,
                                               DropCause cause, SteadyClock::time_point now) {
  // An old count is told or ended before the new drops are added. With no count running, five
  // texts give one line of their own and leave more at 4.
  std::vector<std::string> lines = summaryDue(now);
  if (texts.empty()) return lines;
  std::size_t told = 0;
  if (!drops_.since) {
    drops_.since = now;
    lines.push_back(droppedPostLine(texts.front(), cause));
    told = 1;
  }
  drops_.more += texts.size() - told;
  return lines;
}

// One line a minute at most while drops go on; a quiet minute ends the count, so the next drop is
// told by its own line again.
std::vector<std::string> PostQueue::summaryDue(SteadyClock::time_point now) {
  // For example, with a one-minute interval, a drop at 0 s and three more by 60 s give a summary
  // of 3 and restart the minute; none by 120 s ends the count.
  if (!drops_.since || now - *drops_.since < limits_.dropSummaryEvery) return {};
  if (drops_.more == 0) {
    drops_.since.reset();
    return {};
  }
  std::vector<std::string> lines{droppedPostsSummary(drops_.more)};
  drops_.more = 0;
  drops_.since = now;
  return lines;
}

void PostQueue::print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console_.failureNow(line);
}

void PostQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = SteadyClock::now();
    PostSchedule::Turn turn = schedule_->next(now);
    std::vector<std::string> dropped;
    for (const PostSchedule::Piece& piece : turn.dropped) {
      settle(piece, false);
      dropped.push_back(piece.text);
    }
    std::vector<std::string> lines = countDrops(dropped, DropCause::heldTooLong, now);
    if (!lines.empty() || turn.post) {
      // next() has already taken the post out, and only this thread calls next(), so no other post
      // can use the same place in the rate while the lock is down.
      lock.unlock();
      print(lines);
      bool taken = false;
      if (turn.post) taken = post(turn.post->text);
      lock.lock();
      if (turn.post) {
        // Timed after the call returns, and counted even when the post failed, so a failure uses
        // up a place in the window too.
        schedule_->sent(SteadyClock::now());
        settle(*turn.post, taken);
      }
      continue;
    }
    // Idle while nothing waits and no count of drops is to be told; otherwise until room comes,
    // the oldest post is to be dropped or the count is due.
    std::optional<SteadyClock::time_point> until = turn.wakeAt;
    if (drops_.since) {
      const auto due = *drops_.since + limits_.dropSummaryEvery;
      if (!until || due < *until) until = due;
    }
    // With an empty schedule the deadline is only the drop count's, so a new post must end the
    // wait. With posts waiting, a newcomer is younger and cannot bring the deadline forward, so
    // only stopping does.
    if (until && schedule_->empty())
      wake_.wait_until(lock, *until, [this] { return stopping_ || !schedule_->empty(); });
    else if (until)
      wake_.wait_until(lock, *until, [this] { return stopping_; });
    else
      wake_.wait(lock, [this] { return stopping_ || !schedule_->empty(); });
  }
}

// Nobody waits for the post on this thread, so its failure is told here.
bool PostQueue::post(const std::string& piece) {
  // A failure becomes false so that run() can settle the piece and go on; an exception leaving the
  // thread's function would end the program.
  try {
    return inner_.deliver(piece);
  } catch (const std::exception& failure) {
    console_.failureNow(failure.what());
    return false;
  }
}

}  // namespace sk
