#pragma once
// Recognises the bot's own posts when the service echoes them back into the feed: a chat line whose
// text equals a post made within the window is the bot's own (each post matches at most one line).
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/seams.h"

namespace sk {

class EchoGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EchoGuard(std::chrono::seconds window = std::chrono::seconds(120),
                     std::function<Clock::time_point()> now = Clock::now);

  void recordPost(const std::string& text);
  // True (and the post is used up) when the text matches a recent post.
  bool takeEcho(const std::string& text);

 private:
  void expire(Clock::time_point now);
  struct Post {
    Clock::time_point at;
    std::string text;
  };
  std::chrono::seconds window_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;  // guards posts_
  std::deque<Post> posts_;
};

// A ChatSink that records each post in the guard before handing it on.
class EchoRecordingSink : public ChatSink {
 public:
  EchoRecordingSink(ChatSink& inner, EchoGuard& guard) : inner_(inner), guard_(guard) {}
  void sendMessage(const std::string& text) override {
    guard_.recordPost(text);
    inner_.sendMessage(text);
  }
  bool deliver(const std::string& text) override {
    guard_.recordPost(text);
    return inner_.deliver(text);
  }

 private:
  ChatSink& inner_;
  EchoGuard& guard_;
};

}  // namespace sk
