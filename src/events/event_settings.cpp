/*
 * Reads the [events] section into EventSettings and separately lists warnings about values that
 * are accepted but probably unwanted. Both functions work straight from the IniFile and stop at
 * once when the section is absent, so neither needs the other to have run. They differ on points
 * that are not a whole number: readEventSettings throws, while eventSettingWarnings passes over
 * them.
 */
#include "events/event_settings.h"

#include <array>

#include "config/settings.h"
#include "util/errors.h"
#include "util/placeholders.h"
#include "util/text.h"

namespace sk {
namespace {

constexpr const char* kSection = "events";

// These lists have static lifetime, so the spans handed out below stay valid. They must name what
// thanksFor fills for each kind, or the warnings will mislead.
constexpr std::array<std::string_view, 1> kFollow = {"user"};
constexpr std::array<std::string_view, 2> kSubscription = {"user", "months"};
constexpr std::array<std::string_view, 2> kHost = {"user", "viewers"};

// A missing key and an empty value come out the same, so leaving a message out turns its post off.
std::string textOf(const IniFile& ini, const char* key) {
  return ini.find(kSection, key).value_or("");
}

std::int64_t pointsOf(const IniFile& ini, const char* key) {
  const auto text = ini.find(kSection, key);
  // Missing or blank counts as 0, for which no points are credited; only other text that fails to
  // parse stops the reading.
  if (!text || trimSpace(*text).empty()) return 0;
  const auto points = parseWholeNumber(*text);
  if (!points)
    throw ConfigError(std::string(key) +
                      " in [events] must be a whole number: " + consoleSafe(*text));
  return *points;
}

// Joins names for a warning: user and months become "$(user) and $(months)", and a single name
// stands alone.
std::string namesOf(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += "$(" + std::string(names[i]) + ")";
  }
  return out;
}

}  // namespace

std::span<const std::string_view> followPlaceholders() {
  return kFollow;
}
std::span<const std::string_view> subscriptionPlaceholders() {
  return kSubscription;
}
std::span<const std::string_view> hostPlaceholders() {
  return kHost;
}

EventSettings readEventSettings(const IniFile& ini) {
  EventSettings out;
  if (!ini.hasSection(kSection)) return out;
  out.present = true;
  out.followMessage = textOf(ini, "followMessage");
  out.subscriptionMessage = textOf(ini, "subscriptionMessage");
  out.hostMessage = textOf(ini, "hostMessage");
  out.followPoints = pointsOf(ini, "followPoints");
  out.subscriptionPoints = pointsOf(ini, "subscriptionPoints");
  out.speakEvents = isSwitchOn(textOf(ini, "speakEvents"));
  return out;
}

std::vector<std::string> eventSettingWarnings(const IniFile& ini) {
  std::vector<std::string> warnings;
  if (!ini.hasSection(kSection)) return warnings;
  const std::pair<const char*, std::span<const std::string_view>> messages[] = {
      {"followMessage", kFollow},
      {"subscriptionMessage", kSubscription},
      {"hostMessage", kHost},
  };
  for (const auto& [key, known] : messages) {
    // Each unknown name gets its own warning. The name is text from the config file, so it passes
    // through consoleSafe before being shown.
    for (const std::string& unknown : unknownPlaceholders(textOf(ini, key), known)) {
      warnings.push_back("Warning: " + std::string(key) + " in [events] has " +
                         consoleSafe(unknown) +
                         ", a placeholder it does not fill, so it is posted as written; it fills " +
                         namesOf(known));
    }
  }
  const std::pair<const char*, const char*> points[] = {
      {"followPoints", "whoever follows"},
      {"subscriptionPoints", "whoever subscribes"},
  };
  for (const auto& [key, who] : points) {
    const auto value = parseWholeNumber(textOf(ini, key));  // not a number: stops the start
    // Zero brings no warning, since it simply means no points.
    if (value && *value < 0) {
      warnings.push_back("Warning: " + std::string(key) + " in [events] is " +
                         wholeNumberText(*value) + ", which takes points away from " + who +
                         "; write 0 or more");
    }
  }
  // Either switch is enough to count as speech being on.
  const bool speechOn = isSwitchOn(ini.find("tts", "tts").value_or("")) ||
                        isSwitchOn(ini.find("tts", "ttsForDonations").value_or(""));
  if (isSwitchOn(textOf(ini, "speakEvents")) && !speechOn) {
    warnings.push_back(
        "Warning: speakEvents in [events] is true, but speech is off, so nothing is spoken; turn "
        "on tts or ttsForDonations in [tts] to hear follows and subscriptions");
  }
  return warnings;
}

}  // namespace sk
