#pragma once
// What the custom commands hold beside their answers: the settings a streamer gave them
// (commandSettings.txt) and the stream's uptime as their $(uptime) last found it. Plain data,
// so BotState can hold it without knowing the commands' code.
#include <cstdint>
#include <mutex>
#include <string>

#include "commands/command_settings.h"

namespace sk {

struct CustomCommandsState {
  // What a streamer set for some commands (commandSettings.txt), by the command's stored name.
  CommandSettingsTable settings;
  // Held by every change of settings (all on the loop's thread) and by the background writer of
  // commandSettings.txt while it serialises the table; reads on the loop's thread need not hold
  // it.
  mutable std::mutex settingsLock;
  // commandSettings.txt was there but could not be read: custom commands answer only operators
  // and the file is not replaced until it is mended and the bot restarted.
  bool settingsUnreadable = false;

  // The stream's uptime as $(uptime) last found it (wall clock ms; 0: never), so that a flood of
  // answers asks the playlist server once per short while.
  std::mutex uptimeLock;  // guards uptimeText and uptimeAtMs
  std::string uptimeText;
  std::int64_t uptimeAtMs = 0;
};

}  // namespace sk
