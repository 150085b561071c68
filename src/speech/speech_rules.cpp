/*
 * Filters chat lines and words the sentences handed to the engine; whatever is filtered out
 * returns silently, without an exception.
 */
#include "speech/speech_rules.h"

#include "util/text.h"

namespace sk {

namespace {

// `lower` must be the lower-cased `text`: that is how "Hi :Emote1" is caught as well.
bool speakable(const std::string& text, const std::string& lower) {
  return !text.empty() && text.find('!') == std::string::npos &&
         lower.find(":emote") == std::string::npos;
}

}  // namespace

bool shouldSpeakChatLine(const std::string& text) {
  return speakable(text, lowerCase(text));
}

void speakChatLine(SpeechEngine& engine, const ChatLine& line) {
  if (!speakable(line.text, line.lower)) return;
  engine.speak(line.sender + " says " + line.text);
}

void speakDonation(SpeechEngine& engine, const ChatEvent& event) {
  if (!event.gift || event.gift->empty()) return;
  engine.speak(event.sender + " sent a " + *event.gift);
}

}  // namespace sk
