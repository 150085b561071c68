/*
 * Decides whether speech runs at all and tries the engine out before the first line.
 */
#include "speech/speech_setup.h"

#include "speech/reported_speech.h"
#include "util/errors.h"

namespace sk {

std::unique_ptr<SpeechEngine> readySpeech(BotSpeechEngine& engine, const Settings& settings,
                                          Console& console) {
  if (!settings.tts && !settings.ttsForDonations) return nullptr;
  // Must come before open(), which on Windows tests the folder if one is set and the sound device
  // otherwise.
  if (settings.ttsOutput) engine.setOutputDirectory(*settings.ttsOutput);
  try {
    engine.open();
  } catch (const SpeechFailure& failure) {
    throw StartupError(std::string("Could not start speech: ") + failure.what());
  }
  return std::make_unique<ReportedSpeech>(engine, console);
}

}  // namespace sk
