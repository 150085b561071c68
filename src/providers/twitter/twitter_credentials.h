#pragma once
// The four keys of the start-up tweet, and their reading from the [twitter] section of
// config.ini (only once tweetOnStreamStart is on). They are secrets: never printed, never kept in
// Settings.
#include <string>

#include "config/ini_file.h"

namespace sk {

struct TwitterCredentials {
  std::string consumerKey, consumerSecret, accessToken, accessTokenSecret;
};

// consumerKey, consumerSecret, accessToken and accessTokenSecet (the bot's own spelling). Throws
// ConfigError naming a missing key; a missing accessTokenSecet written accessTokenSecret instead
// adds the line that names the spelling to write.
TwitterCredentials readTwitterCredentials(const IniFile& ini);

}  // namespace sk
