#pragma once
// What the handlers may use besides BotState: the seams, the console and the state files.
#include <cstdint>
#include <functional>

#include "core/console.h"
#include "core/seams.h"
#include "core/state_files.h"

namespace sk {

// The system's wall clock, in milliseconds since the epoch.
std::int64_t systemWallClockMs();

struct Services {
  ChatSink& chat;
  Console& console;
  StateFiles& files;
  Random& random;
  HttpClient* http = nullptr;      // for !uptime
  TokenWallet* wallet = nullptr;   // only while token rewards are on
  SpeechEngine* speech = nullptr;  // set for the event loop's speech stage
  // Milliseconds since the epoch: cooldowns are kept across restarts, so they count in wall time.
  std::function<std::int64_t()> wallClockMs = systemWallClockMs;
};

}  // namespace sk
