#pragma once
// Every post the bot makes goes through one PostQueue, which keeps the two optional limits of
// [posting] (both off without the section, and then a post is handed on as it is):
// - maxPostLength: a longer text goes out as several posts, cut between words, an addressed
//   answer's address on each (postPieces; every post has its control characters as blanks);
// - postsPer30Seconds: at most that many posts in any 30 seconds, in order. sendMessage() then only
//   queues the pieces and returns; a sender thread of the queue's own posts them when the rate
//   allows, drops a post held back over a minute (with a console line), and prints a post's
//   failure itself. While nothing waits the thread sleeps on a condition variable, with no timer.
// Without a rate the pieces are posted on the caller's thread, one after the other, and a failure
// (PostFailure) reaches the caller as it would without the queue; the pieces after it are not sent.
// The sink it is given is the one that records each post for the EchoGuard, so the guard sees
// each piece as it is actually sent.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/console.h"
#include "core/post_schedule.h"
#include "core/seams.h"

namespace sk {

struct PostingLimits {
  std::optional<std::size_t> postsPer30Seconds;  // none: no rate limit
  std::optional<std::size_t> maxPostLength;      // in characters (code points); none: no limit
  // Only tests shorten these.
  std::chrono::steady_clock::duration window = std::chrono::seconds(30);
  std::chrono::steady_clock::duration maxHold = std::chrono::minutes(1);
};

// The console line for a post dropped by the rate: its start, console-safe and bounded.
std::string droppedPostLine(const std::string& text);

class PostQueue final : public ChatSink {
 public:
  PostQueue(ChatSink& inner, const PostingLimits& limits, Console& console);
  // Stops the sender thread (the jthread's own stop and join); posts still waiting are not sent.
  ~PostQueue() override = default;
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // With a rate: queues the text's pieces (together, so no other post comes between them) and
  // returns; never throws PostFailure. Without one: posts them now, as said above.
  void sendMessage(const std::string& text) override;

 private:
  void run(std::stop_token stop);
  void post(const std::string& piece);

  ChatSink& inner_;
  const PostingLimits limits_;
  Console& console_;
  std::mutex mutex_;  // guards schedule_
  std::condition_variable_any wake_;
  std::optional<PostSchedule> schedule_;  // only with a rate
  std::jthread sender_;                   // only with a rate; last, so it stops first
};

}  // namespace sk
