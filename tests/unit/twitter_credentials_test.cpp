// The start-up tweet's four keys as read from config.ini, and the hint for the usual spelling of
// the one the bot reads as accessTokenSecet.
#include "providers/twitter/twitter_credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "config/ini_file.h"
#include "util/errors.h"

namespace sk {
namespace {

TEST(TwitterCredentials, ReadsTheFourKeysAndNamesTheSpellingTheBotReads) {
  const TwitterCredentials read = readTwitterCredentials(
      IniFile::parse("[twitter]\nconsumerKey = ck\nconsumerSecret = cs\naccessToken = at\n"
                     "accessTokenSecet = ats\n"));
  EXPECT_EQ(read.consumerKey, "ck");
  EXPECT_EQ(read.consumerSecret, "cs");
  EXPECT_EQ(read.accessToken, "at");
  EXPECT_EQ(read.accessTokenSecret, "ats");

  std::string error;
  try {
    readTwitterCredentials(
        IniFile::parse("[twitter]\nconsumerKey = ck\nconsumerSecret = cs\naccessToken = at\n"
                       "accessTokenSecret = s3cr3t\n"));
  } catch (const ConfigError& e) {
    error = e.what();
  }
  EXPECT_EQ(error,
            "Missing key accessTokenSecet in section [twitter] of config.ini\n"
            "Found accessTokenSecret in [twitter]; the bot reads this key spelled accessTokenSecet "
            "(without the r): rename accessTokenSecret to accessTokenSecet");
}

}  // namespace
}  // namespace sk
