#pragma once
// The speech engine on Linux: espeak-ng, speaking synchronously to the sound device or into
// utterance files.
#include <optional>
#include <string>

#include "speech/speech_engine_factory.h"
#include "speech/utterance_files.h"

namespace sk {

// The espeak-ng voice that a voice identifier selects; nullopt for identifiers it does not know.
// kFemaleVoiceId selects US English with the female variant f3.
std::optional<std::string> espeakVoiceFor(const std::string& voiceId);

// espeak-ng keeps its state in the library, so at most one engine exists at a time. Loading the
// library and its synthesizer (phoneme tables, dictionary) takes 10 to 70 ms and waits for the
// first speak(), so start-up does not pay for it; creation only checks that the data files are
// there.
class EspeakEngine final : public BotSpeechEngine {
 public:
  EspeakEngine();  // throws StartupError
  ~EspeakEngine() override;
  EspeakEngine(const EspeakEngine&) = delete;
  EspeakEngine& operator=(const EspeakEngine&) = delete;

  void setOutputDirectory(const std::string& dir) override;
  void setVoice(const std::string& voiceId) override;
  void speak(const std::string& text) override;

 private:
  void load();  // throws SpeechFailure
  void selectOutput();
  void selectVoice();

  std::string dataPath_;
  std::string voice_ = "en-us";
  std::optional<UtteranceFiles> files_;
  bool loaded_ = false;
};

}  // namespace sk
