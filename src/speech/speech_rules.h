#pragma once
// When and how chat lines and donations are read aloud.
#include <string>

#include "core/chat_line.h"
#include "core/seams.h"

namespace sk {

// A chat line is spoken when it is not empty, holds no "!" anywhere (commands are never read
// out) and its lower-cased form holds no ":emote".
bool shouldSpeakChatLine(const std::string& text);

// Speaks "<sender> says <text>" when shouldSpeakChatLine allows it. Throws SpeechFailure.
void speakChatLine(SpeechEngine& engine, const ChatLine& line);

// Speaks "<sender> sent a <gift code>", the code as received. The caller checks the switch and
// that the code is not empty; an event without a code speaks nothing. Throws SpeechFailure.
void speakDonation(SpeechEngine& engine, const ChatEvent& event);

}  // namespace sk
