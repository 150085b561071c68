#include "control/room/dashboard_settings.h"

#include "config/settings.h"
#include "control/server/request_policy.h"
#include "util/errors.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kSection = "dashboard";

// Both go into addresses that the streamer pastes, in the one format of the control room's
// secrets (what the bot makes itself: 256 random bits).
std::string readSecret(const IniFile& ini, const char* key) {
  std::string value = ini.get(kSection, key);
  if (!isSecretText(value))
    throw ConfigError(std::string(key) + " in [dashboard] must be 64 lower-case hex digits");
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
  if (!port || *port < 1 || *port > 65535)
    throw ConfigError("dashboardPort in [dashboard] must be a whole number from 1 to 65535: " +
                      consoleSafe(portText));
  out.port = static_cast<std::uint16_t>(*port);
  if (ini.find(kSection, "dashboardToken")) out.token = readSecret(ini, "dashboardToken");
  if (ini.find(kSection, "overlayKey")) out.overlayKey = readSecret(ini, "overlayKey");
  return out;
}

}  // namespace sk
