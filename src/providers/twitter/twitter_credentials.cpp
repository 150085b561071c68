#include "providers/twitter/twitter_credentials.h"

#include <optional>

#include "config/config_checks.h"
#include "util/errors.h"

namespace sk {
namespace {

// A key the bot reads under an odd spelling: when the streamer wrote it the usual way, the missing
// key's line is followed by the spelling to write.
std::string readKeyAsSpelled(const IniFile& ini, const std::string& section,
                             const std::string& key) {
  try {
    return ini.get(section, key);
  } catch (const ConfigError& e) {
    std::optional<std::string> hint = respelledKeyHint(ini, section, key);
    if (!hint) throw;
    throw ConfigError(std::string(e.what()) + "\n" + *hint);
  }
}

}  // namespace

TwitterCredentials readTwitterCredentials(const IniFile& ini) {
  return {ini.get("twitter", "consumerKey"), ini.get("twitter", "consumerSecret"),
          ini.get("twitter", "accessToken"), readKeyAsSpelled(ini, "twitter", "accessTokenSecet")};
}

}  // namespace sk
