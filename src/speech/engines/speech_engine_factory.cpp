/*
 * Builds the speech engine for the platform, chosen at compile time, and hands the caller sole
 * ownership of it.
 */
#include "speech/engines/speech_engine_factory.h"

#ifdef _WIN32
namespace sk {
std::unique_ptr<BotSpeechEngine> createSapiEngine();  // sapi_engine_win.cpp
}
#else
#include "speech/engines/espeak_engine.h"
#endif

namespace sk {

std::unique_ptr<BotSpeechEngine> createSpeechEngine(const std::optional<std::string>& outputDir) {
#ifdef _WIN32
  std::unique_ptr<BotSpeechEngine> engine = createSapiEngine();
#else
  std::unique_ptr<BotSpeechEngine> engine = std::make_unique<EspeakEngine>();
#endif
  // Only nullopt skips this; an empty string is passed on too.
  if (outputDir) engine->setOutputDirectory(*outputDir);
  return engine;
}

}  // namespace sk
