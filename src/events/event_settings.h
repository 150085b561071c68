#pragma once
// The optional [events] section of config.ini: what the bot does when someone follows,
// subscribes or hosts. Without the section these events print nothing, post nothing, earn
// nothing and are not spoken.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_file.h"

namespace sk {

struct EventSettings {
  bool present = false;             // the section is there: each event gets its console line
  std::string followMessage;        // posted on a follow; empty: no post
  std::string subscriptionMessage;  // posted on a subscription
  std::string hostMessage;          // posted on a host
  std::int64_t followPoints = 0;    // credited once per viewer (followers.txt; points on)
  std::int64_t subscriptionPoints = 0;
  bool speakEvents = false;  // follows and subscriptions are spoken when speech is on
};

// The placeholders each message fills.
std::span<const std::string_view> followPlaceholders();
std::span<const std::string_view> subscriptionPlaceholders();
std::span<const std::string_view> hostPlaceholders();

// Throws ConfigError naming the key for a points value that is not a whole number.
EventSettings readEventSettings(const IniFile& ini);

// "Warning: ..." lines for what the section surely did not mean: a placeholder the message does
// not know (it is posted as written), a negative number of points, speakEvents on while speech
// is off. The reading itself stays as written.
std::vector<std::string> eventSettingWarnings(const IniFile& ini);

}  // namespace sk
