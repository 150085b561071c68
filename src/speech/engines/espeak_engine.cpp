#ifndef _WIN32
#include "speech/engines/espeak_engine.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "speech/engines/espeak_library.h"
#include "util/errors.h"

namespace sk {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> engineExists{false};
// espeak-ng cannot be started again once terminated (its synchronize waits for ever on the stale
// queue of the first start), so it is started once per process and left running until exit.
bool espeakStarted = false;

std::string statusText(espeak_ng_STATUS status) {
  char message[512] = {};
  espeakLibrary().statusCodeMessage(status, message, sizeof message);
  return message;
}

// In synchronous mode espeak-ng hands the sound to this callback in pieces on the calling thread;
// speak() passes the buffer to fill as the utterance's user data.
int collectSamples(short* wav, int count, espeak_EVENT* events) {
  auto* sink =
      events != nullptr ? static_cast<std::vector<std::int16_t>*>(events->user_data) : nullptr;
  if (sink != nullptr && wav != nullptr && count > 0) sink->insert(sink->end(), wav, wav + count);
  return 0;
}

// The files espeak-ng cannot start without, plus those of the US English voices.
bool hasVoiceData(const fs::path& data) {
  std::error_code error;
  for (const char* name :
       {"phontab", "phonindex", "phondata", "intonations", "en_dict", "lang/gmw/en-US"}) {
    if (!fs::is_regular_file(data / name, error)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> espeakVoiceFor(const std::string& voiceId) {
  if (voiceId == kFemaleVoiceId) return "en-us+f3";
  return std::nullopt;
}

EspeakEngine::EspeakEngine() {
  if (engineExists.exchange(true)) {
    throw StartupError("Could not create the speech engine: espeak-ng is already in use");
  }
  dataPath_ = espeakDataFolder();
  if (dataPath_.empty() || !hasVoiceData(dataPath_)) {
    engineExists = false;
    throw StartupError("Could not create the speech engine: espeak-ng voice data not found in " +
                       (dataPath_.empty() ? std::string("any folder") : dataPath_));
  }
}

EspeakEngine::~EspeakEngine() {
  engineExists = false;
}

void EspeakEngine::setOutputDirectory(const std::string& dir) {
  files_.emplace(dir);
  if (loaded_) selectOutput();
}

void EspeakEngine::setVoice(const std::string& voiceId) {
  std::optional<std::string> voice = espeakVoiceFor(voiceId);
  if (!voice) throw SpeechFailure("No espeak-ng voice for the voice identifier " + voiceId);
  // A variant (after "+") lives in voices/!v; its absence is found now, not at the first line.
  if (auto plus = voice->find('+'); plus != std::string::npos) {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(dataPath_) / "voices" / "!v" / voice->substr(plus + 1),
                             error)) {
      throw SpeechFailure("The espeak-ng voice " + *voice + " is not installed");
    }
  }
  std::string previous = voice_;
  voice_ = *voice;
  if (loaded_) {
    try {
      selectVoice();
    } catch (const SpeechFailure&) {
      voice_ = previous;
      throw;
    }
  }
}

void EspeakEngine::load() {
  const EspeakLibrary& espeak = espeakLibrary();
  if (!espeakStarted) {
    espeak.initializePath(dataPath_.c_str());
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak.initialize(&context);
    espeak.clearErrorContext(&context);
    if (status != ENS_OK) throw SpeechFailure("espeak-ng could not start: " + statusText(status));
    espeakStarted = true;
  }
  espeak.setSynthCallback(collectSamples);
  selectOutput();
  selectVoice();
  loaded_ = true;  // only once all three are set: a failure starts again at the next line
}

void EspeakEngine::open() {
  if (!loaded_) load();
  if (!files_) openSoundDevice();
}

void EspeakEngine::openSoundDevice() {
  // An empty text makes espeak-ng open the device without a sound to play.
  espeak_ng_STATUS status =
      espeakLibrary().synthesize("", 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
  if (status != ENS_OK) {
    throw SpeechFailure("espeak-ng could not open the sound device: " + statusText(status));
  }
}

void EspeakEngine::selectOutput() {
  auto mode = files_ ? ENOUTPUT_MODE_SYNCHRONOUS
                     : static_cast<espeak_ng_OUTPUT_MODE>(ENOUTPUT_MODE_SYNCHRONOUS |
                                                          ENOUTPUT_MODE_SPEAK_AUDIO);
  espeak_ng_STATUS status = espeakLibrary().initializeOutput(mode, 0, nullptr);
  if (status != ENS_OK) throw SpeechFailure("espeak-ng has no sound output: " + statusText(status));
}

void EspeakEngine::selectVoice() {
  espeak_ng_STATUS status = espeakLibrary().setVoiceByName(voice_.c_str());
  if (status != ENS_OK) {
    throw SpeechFailure("espeak-ng could not load the voice " + voice_ + ": " + statusText(status));
  }
}

void EspeakEngine::speak(const std::string& text) {
  if (!loaded_) load();
  std::vector<std::int16_t> samples;
  void* sink = files_ ? &samples : nullptr;
  // Both output modes are synchronous: this returns once the text is spoken or synthesized.
  const EspeakLibrary& espeak = espeakLibrary();
  espeak_ng_STATUS status = espeak.synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                              espeakCHARS_UTF8, nullptr, sink);
  if (status != ENS_OK) throw SpeechFailure("Could not speak: " + statusText(status));
  if (files_) files_->write(text, samples, espeak.sampleRate());
}

}  // namespace sk
#endif
