#pragma once
// Speech whose failures reach the streamer: a line that could not be spoken loses its activity
// points and commands, and without a word on the console chatters would seem to stop earning for
// no reason.
#include <chrono>
#include <string>

#include "core/console.h"
#include "core/seams.h"
#include "util/repeat_limiter.h"

namespace sk {

class ReportedSpeech final : public SpeechEngine {
 public:
  ReportedSpeech(SpeechEngine& engine, Console& console,
                 RepeatLimiter::Clock clock = std::chrono::steady_clock::now);

  void setVoice(const std::string& voiceId) override;
  // A failure prints "Speech failed: " and its reason, at most once a minute for the same reason,
  // and is then passed on, so the caller still treats the line as unspoken.
  void speak(const std::string& text) override;

 private:
  SpeechEngine& engine_;
  Console& console_;
  RepeatLimiter reported_;
};

}  // namespace sk
