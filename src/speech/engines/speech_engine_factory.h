#pragma once
// The speech engine the bot creates at the very start, before config.ini is read.
#include <memory>
#include <optional>
#include <string>

#include "core/bot_speech_engine.h"

namespace sk {

// espeak-ng on Linux (SAPI on Windows). Creation loads nothing, so that a bot with speech off
// never pays for it: espeak-ng is loaded by open() (or else the first speak()). A missing
// espeak-ng installation is found here all the same and throws StartupError. With outputDir set,
// setOutputDirectory(*outputDir) is applied at once.
std::unique_ptr<BotSpeechEngine> createSpeechEngine(
    const std::optional<std::string>& outputDir = std::nullopt);

}  // namespace sk
