#pragma once
// Chat posts as the bot account through the service's GraphQL API (persisted query).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/console.h"
#include "core/seams.h"
#include "util/repeat_limiter.h"

namespace sk {

// The JSON body of one SendStreamChatMessage post.
std::string chatPostBody(const std::string& streamer, const std::string& message,
                         const std::string& persistedQueryHash);

// The headers of every chat post, as the service's web client sends them.
std::vector<HttpHeader> chatPostHeaders(const Settings& settings);

class GraphqlChatClient : public ChatSink {
 public:
  using Clock = RepeatLimiter::Clock;

  GraphqlChatClient(HttpClient& http, const Settings& settings, Console& console,
                    Clock clock = std::chrono::steady_clock::now);

  // Throws PostFailure when no answer arrives or the answer's body is not JSON. Any JSON answer
  // counts as sent; a refusal (status not 2xx, or an "errors" member) is reported on the console,
  // at most once a minute for the same refusal.
  void sendMessage(const std::string& text) override;
  // The same post; false when the service refused it (after the report), true when it took it.
  bool deliver(const std::string& text) override;

 private:
  void reportRefusal(long status, const std::string& detail);

  HttpClient& http_;
  const Settings& settings_;
  Console& console_;
  RepeatLimiter refusals_;
};

}  // namespace sk
