#pragma once
// What the handlers may use besides BotState: the seams, the console and the state files.
#include "core/console.h"
#include "core/seams.h"
#include "core/state_files.h"

namespace sk {

struct Services {
  ChatSink& chat;
  Console& console;
  StateFiles& files;
  Random& random;
  HttpClient* http = nullptr;      // for !uptime
  TokenWallet* wallet = nullptr;   // only while token rewards are on
  SpeechEngine* speech = nullptr;  // set for the event loop's speech stage
};

}  // namespace sk
