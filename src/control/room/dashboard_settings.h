#pragma once
// The optional [dashboard] section of config.ini. Absent, or with enableDashboard off, nothing
// listens and the start-up is as without it.
#include <cstdint>
#include <optional>
#include <string>

#include "config/ini_file.h"

namespace sk {

struct DashboardSettings {
  bool enabled = false;
  std::uint16_t port = 0;
  std::optional<std::string> token;       // dashboardToken: else new each run
  std::optional<std::string> overlayKey;  // overlayKey: else made once and kept in a file
};

// Throws ConfigError naming the key for a missing switch or port, a port that is not a whole
// number from 1 to 65535, or a token or key that could not stand in an address (the error never
// shows the value).
DashboardSettings readDashboardSettings(const IniFile& ini);

}  // namespace sk
