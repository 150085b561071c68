#pragma once
// The speech engine on Linux: espeak-ng, speaking synchronously to the sound device or into
// utterance files.
#include <optional>
#include <string>

#include "speech/engines/speech_engine_factory.h"
#include "speech/engines/utterance_files.h"

namespace sk {

// The espeak-ng voice that a voice identifier selects; nullopt for identifiers it does not know.
// kFemaleVoiceId selects US English with the female variant f3.
std::optional<std::string> espeakVoiceFor(const std::string& voiceId);

// espeak-ng keeps its state in the library, so at most one engine exists at a time. Creation only
// checks that the data files are there; loading the library and its synthesizer (phoneme tables,
// dictionary) waits for open() or the first speak(), so that a bot with speech off never loads it.
class EspeakEngine final : public BotSpeechEngine {
 public:
  EspeakEngine();  // throws StartupError
  ~EspeakEngine() override;
  EspeakEngine(const EspeakEngine&) = delete;
  EspeakEngine& operator=(const EspeakEngine&) = delete;

  void setOutputDirectory(const std::string& dir) override;
  void setVoice(const std::string& voiceId) override;
  void speak(const std::string& text) override;
  // Without an output folder this also opens the sound device: espeak-ng would otherwise open it
  // only when the first line is spoken.
  void open() override;

 private:
  void load();  // throws SpeechFailure
  void selectOutput();
  void selectVoice();
  void openSoundDevice();

  std::string dataPath_;
  std::string voice_ = "en-us";
  std::optional<UtteranceFiles> files_;
  bool loaded_ = false;
};

}  // namespace sk
