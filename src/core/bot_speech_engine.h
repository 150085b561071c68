#pragma once
// The speech engine as the bot holds it from the very start: the seam SpeechEngine, plus what
// start-up does once config.ini is read (where the sound goes, and opening it).
#include <string>

#include "core/seams.h"

namespace sk {

// The identifier that ttsVoice "female" selects: the US English female voice of the Windows
// speech system (its registry voice token). Engines on other platforms map it to a voice of
// their own.
inline constexpr char kFemaleVoiceId[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\TTS_MS_EN-US_ZIRA_11.0";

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

}  // namespace sk
