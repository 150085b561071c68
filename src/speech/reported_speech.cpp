/*
 * Wraps another engine and prints what goes wrong in speak(); failures of setVoice() pass through
 * unprinted.
 */
#include "speech/reported_speech.h"

#include <exception>
#include <utility>

#include "util/text.h"

namespace sk {

ReportedSpeech::ReportedSpeech(SpeechEngine& engine, Console& console, RepeatLimiter::Clock clock)
    : engine_(engine), console_(console), reported_(std::chrono::minutes(1), std::move(clock)) {}

void ReportedSpeech::setVoice(const std::string& voiceId) {
  engine_.setVoice(voiceId);
}

void ReportedSpeech::speak(const std::string& text) {
  try {
    engine_.speak(text);
  } catch (const std::exception& failure) {
    const std::string line = "Speech failed: " + consoleSafe(failure.what());
    if (reported_.allow(line)) console_.failure(line);
    // A bare throw keeps the exception's own type, so the caller can still catch SpeechFailure.
    throw;
  }
}

}  // namespace sk
