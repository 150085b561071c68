/*
 * Reads the [dashboard] section into a settings object, checking each value before it is stored. A
 * missing section or a switch that is off returns early, so the port and the secrets are checked
 * only for an enabled dashboard. A bad value throws ConfigError instead of falling back to a
 * default.
 */
#include "control/dashboard_settings.h"

#include "core/errors.h"
#include "core/settings.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kSection = "dashboard";

// Both go into addresses that the streamer pastes; long enough not to be guessed.
std::string readSecret(const IniFile& ini, const char* key) {
  std::string value = ini.get(kSection, key);
  if (value.size() < 16 || value.size() > 256)
    throw ConfigError(std::string(key) + " in [dashboard] must be 16 to 256 characters");
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~';
    // The message names the key but not its value, which keeps the secret out of error output.
    if (!ok)
      throw ConfigError(std::string(key) +
                        " in [dashboard] may hold only letters, digits and - _ . ~");
  }
  return value;
}

}  // namespace

DashboardSettings readDashboardSettings(const IniFile& ini) {
  DashboardSettings out;
  if (!ini.hasSection(kSection)) return out;
  out.enabled = isSwitchOn(ini.get(kSection, "enableDashboard"));
  if (!out.enabled) return out;
  const std::string portText = ini.get(kSection, "dashboardPort");
  const auto port = parseWholeNumber(portText);
  // The range test must precede the cast: 70000 would otherwise wrap to port 4464.
  if (!port || *port < 1 || *port > 65535)
    throw ConfigError("dashboardPort in [dashboard] must be a whole number from 1 to 65535: " +
                      consoleSafe(portText));
  out.port = static_cast<std::uint16_t>(*port);
  // An absent key keeps the default, while one present but empty fails the length check.
  if (ini.find(kSection, "dashboardToken")) out.token = readSecret(ini, "dashboardToken");
  if (ini.find(kSection, "overlayKey")) out.overlayKey = readSecret(ini, "overlayKey");
  return out;
}

}  // namespace sk
