#pragma once
// Every post the bot makes goes through one PostQueue, which keeps the two optional limits of
// [posting] (both off without the section, and then a post is handed on unchanged):
// - maxPostLength: a longer text goes out as several posts, cut between words, an addressed
//   answer's address on each (postPieces; every post has its control characters as blanks);
// - postsPer30Seconds: at most that many posts in any 30 seconds. sendMessage() then only queues
//   the pieces and returns; a sender thread of the queue's own posts them when the rate allows, in
//   the PostSchedule's order (the operators' answers first; bounds per viewer and per answer;
//   identical waiting posts merged), drops a post held back over a minute, and prints a post's
//   failure itself. Dropped posts are told on the console by the first one's own line, then by one
//   line a minute with their count while they go on, so a flood cannot bury the console. While
//   nothing waits and nothing is left to tell, the thread sleeps on a condition variable, with no
//   timer.
// Without a rate the pieces are posted on the caller's thread, one after the other, and a failure
// (PostFailure) reaches the caller as it would without the queue; the pieces after it are not sent.
// The sink it is given is the one that records each post for the EchoGuard, so the guard sees
// each piece as it is actually sent.
//
// Whom a post answers is told by a PostOriginScope on the posting thread: the handlers keep
// calling sendMessage(text) and need not know about rooms.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/seams.h"
#include "loop/post_schedule.h"

namespace sk {

struct PostingLimits {
  std::optional<std::size_t> postsPer30Seconds;  // none: no rate limit
  std::optional<std::size_t> maxPostLength;      // in characters (code points); none: no limit
  PostSchedule::Bounds bounds;
  // Only tests shorten these.
  std::chrono::steady_clock::duration window = std::chrono::seconds(30);
  std::chrono::steady_clock::duration maxHold = std::chrono::minutes(1);
  std::chrono::steady_clock::duration dropSummaryEvery = std::chrono::minutes(1);
};

// Whom the posts made on this thread answer while the scope lives (scopes nest). The event loop
// opens one around each chat line's stages, the control room around an operator's action; a post
// made outside any (a timer, a thanks) waits in the viewers' room for no viewer.
class PostOriginScope {
 public:
  explicit PostOriginScope(PostFrom from);
  ~PostOriginScope();
  PostOriginScope(const PostOriginScope&) = delete;
  PostOriginScope& operator=(const PostOriginScope&) = delete;
  static const PostFrom& current();

 private:
  PostFrom from_;
  const PostOriginScope* outer_;
};

enum class DropCause {
  heldTooLong,  // the posting rate held it back over a minute
  overBound,    // its viewer or its answer had as many pieces waiting as they may
};

// The console line for a dropped post: why, and its start, console-safe and bounded.
std::string droppedPostLine(const std::string& text, DropCause cause = DropCause::heldTooLong);
// The line a minute that counts the posts dropped since the last line about drops.
std::string droppedPostsSummary(std::size_t count);

class PostQueue final : public ChatSink {
 public:
  PostQueue(ChatSink& inner, const PostingLimits& limits, Console& console);
  // Stops the sender thread and waits for it; posts still waiting are not sent.
  ~PostQueue() override;
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // With a rate: queues the text's pieces (together, so no other post comes between them) and
  // returns; never throws PostFailure. Without one: posts them now, as said above.
  void sendMessage(const std::string& text) override;
  // Without a rate: whether the service took every piece. With one: queued counts as taken.
  bool deliver(const std::string& text) override;
  // With a rate the report waits until every piece went out (or one was dropped or failed) and
  // is run by runDelivered; a merged or dropped answer is reported not taken.
  void sendTracked(const std::string& text, PostDelivered delivered) override;
  bool runDelivered() override;

 private:
  struct Tracked {
    PostDelivered delivered;
    bool taken = true;
  };
  struct DropTally {
    std::optional<std::chrono::steady_clock::time_point> since;  // the first drop told
    std::size_t more = 0;                                        // dropped since then, not told yet
  };

  bool queue(const std::string& text, PostDelivered delivered);
  void run();
  bool post(const std::string& piece);
  // Under mutex_: notes a piece of an answer that went out or not; its report once it is done.
  void settle(const PostSchedule::Piece& piece, bool taken);
  // Under mutex_: counts drops at `now`; returns the lines to print once the lock is released.
  std::vector<std::string> countDrops(const std::vector<std::string>& texts, DropCause cause,
                                      std::chrono::steady_clock::time_point now);
  std::vector<std::string> summaryDue(std::chrono::steady_clock::time_point now);
  void print(const std::vector<std::string>& lines);

  ChatSink& inner_;
  const PostingLimits limits_;
  Console& console_;
  std::mutex mutex_;  // guards schedule_, tracked_, finished_, drops_ and stopping_
  // A flag under the mutex and a plain condition variable, not a stop_token: the token's wake-up
  // of condition_variable_any was lost now and then under the Windows build, and the sender never
  // ended.
  std::condition_variable wake_;
  bool stopping_ = false;
  std::optional<PostSchedule> schedule_;                  // only with a rate
  std::unordered_map<std::uint64_t, Tracked> tracked_;    // answers waiting with a report
  std::vector<std::pair<PostDelivered, bool>> finished_;  // reports for runDelivered
  DropTally drops_;
  std::thread sender_;  // only with a rate
};

}  // namespace sk
