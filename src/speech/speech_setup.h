#pragma once
// Readies the speech engine once the speech settings have been read.
#include <memory>

#include "config/settings.h"
#include "core/bot_speech_engine.h"
#include "core/console.h"

namespace sk {

// With neither tts nor ttsForDonations on, nothing of speech is loaded and nullptr is returned.
// Otherwise the engine is sent to ttsOutput when that is set and opened, so that a streamer whose
// speech cannot work learns it before going live; the result is what the event loop speaks
// through, reporting each failure on the console (ReportedSpeech). Throws StartupError with the
// reason.
std::unique_ptr<SpeechEngine> readySpeech(BotSpeechEngine& engine, const Settings& settings,
                                          Console& console);

}  // namespace sk
