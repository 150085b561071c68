#pragma once
// The speech engine the bot creates at the very start, before config.ini is read.
#include <memory>
#include <optional>
#include <string>

#include "core/seams.h"

namespace sk {

// A speech engine that plays through the sound device until setOutputDirectory() sends it to
// files instead (the [tts] ttsOutput setting, known only once config.ini has been read).
class BotSpeechEngine : public SpeechEngine {
 public:
  // Every later utterance is written to `dir` as NNNNNN.wav (the synthesized sound, 16-bit mono
  // PCM) and NNNNNN.txt (the spoken text, UTF-8), numbered on from the highest number already
  // there, starting at 000001; nothing is played. Creates the folder when missing. Throws
  // StartupError when the folder cannot be written.
  virtual void setOutputDirectory(const std::string& dir) = 0;

  // Loads what speaking needs and opens the output (the sound device, or the folder of
  // setOutputDirectory), so that speech that cannot work is found before the stream rather than
  // at its first line. Speaks nothing. Throws SpeechFailure with the reason.
  virtual void open() = 0;
};

// espeak-ng on Linux (SAPI on Windows). Creation loads nothing, so that a bot with speech off
// never pays for it: espeak-ng is loaded by open() (or else the first speak()). A missing
// espeak-ng installation is found here all the same and throws StartupError. With outputDir set,
// setOutputDirectory(*outputDir) is applied at once.
std::unique_ptr<BotSpeechEngine> createSpeechEngine(
    const std::optional<std::string>& outputDir = std::nullopt);

}  // namespace sk
