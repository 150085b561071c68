// The start-up tweet, end to end: the real bot signs and posts it to the simulator's tweet API,
// which verifies the OAuth 1.0a signature with its own code.
#include <gtest/gtest.h>

#include "bot_run.h"

namespace sk::e2e {
namespace {

// Secrets with characters that need percent-encoding, as real ones may have.
const std::map<std::string, std::string> kCredentials = {
    {"consumerKey", "xvz1evFS4wEEPTGEFPHBog"},
    {"consumerSecret", "kAcHKlK52Lf73s8gpb0HG2G2+YTed/X7Bc=lYQzM9B7hGu"},
    {"accessToken", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
    {"accessTokenSecet", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE~!"},
};

// Gives the simulator the same four credentials the bot is configured with, so a case that changes
// only the bot's copy makes the two sides disagree. The option names are written out because the
// last one has an r that its key in kCredentials lacks.
std::vector<std::string> simOptions() {
  return {"--option", "twitterConsumerKey=" + kCredentials.at("consumerKey"),
          "--option", "twitterConsumerSecret=" + kCredentials.at("consumerSecret"),
          "--option", "twitterAccessToken=" + kCredentials.at("accessToken"),
          "--option", "twitterAccessTokenSecret=" + kCredentials.at("accessTokenSecet")};
}

// Entries are laid down in order and later ones win, so `changes` can replace a credential or add
// a key but cannot remove one. For example, {"twitter.consumerSecret", "not-the-secret"} replaces
// the good secret and leaves the other entries alone, while an empty value stays in the map as an
// empty string.
std::map<std::string, std::string> tweetConfig(
    const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> overrides = {{"twitter.tweetOnStreamStart", "true"}};
  for (const auto& [key, value] : kCredentials) overrides["twitter." + key] = value;
  for (const auto& [key, value] : changes) overrides[key] = value;
  return overrides;
}

// Searches for the two secrets in kCredentials, not for a changed value that a case gave the bot.
// The checks are EXPECTs, so the calling test carries on after a failure.
void expectNoSecret(const std::string& output) {
  for (const char* key : {"consumerSecret", "accessTokenSecet"}) {
    EXPECT_EQ(output.find(kCredentials.at(key)), std::string::npos) << key << " leaked:\n"
                                                                    << output;
  }
}

TEST(StartupTweet, PostedAndVerifiedBeforeTheFeedOpens) {
  BotRun run(tweetConfig(), simOptions());
  run.start();
  // This line is the sync point: once it is seen, the tweet lines must already be in the output,
  // which is how the test shows that posting comes first.
  ASSERT_TRUE(run.bot->waitForLine("Creating connection", kRunWait)) << run.bot->output();

  auto lines = run.bot->lines();
  auto enabled = std::find(lines.begin(), lines.end(), "Tweet on stream start enabled!");
  ASSERT_NE(enabled, lines.end()) << run.bot->output();
  // Guards the dereference below, as the enabled line could be the last one captured.
  ASSERT_NE(enabled + 1, lines.end());
  EXPECT_EQ(*(enabled + 1), "Tweet posted!");

  json tweets = run.sim.control("GET", "/_control/tweets");
  // Comparing the whole array catches a second tweet as well as a wrong text.
  EXPECT_EQ(tweets["tweets"],
            json::array({"Streaming now on DLive! " + run.sim.origin() + "/" + kSimDisplayName}))
      << tweets.dump();
  EXPECT_EQ(tweets["refused"], 0) << tweets.dump();
  expectNoSecret(run.bot->output());
}

// Covers three ways to fail: the simulator refuses the signature, it answers with a set fault, or
// a key is missing from the configuration. Each must end the bot with a non-zero exit code, with
// no tweet stored and no connection begun.
TEST(StartupTweet, FailuresStopTheStartUpAfterTheEnabledLine) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    int faultStatus;
    const char* expected;  // in the output
    const char* refusal;   // the simulator's reason, empty when it refused nothing
  };
  // The wrong token secret differs from the right one in a single letter (E becomes F near the
  // end), so a near miss must be refused too.
  const Case cases[] = {
      {"wrong consumer secret",
       {{"twitter.consumerSecret", "not-the-secret"}},
       0,
       "401 Unauthorized",
       "signature does not match"},
      {"wrong token secret",
       {{"twitter.accessTokenSecet", "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kF~!"}},
       0,
       "401 Unauthorized",
       "signature does not match"},
      {"service unavailable", {}, 503, "503 Service Unavailable", ""},
      {"missing key", {{"twitter.accessTokenSecet", ""}}, 0, "accessTokenSecet", ""},
      {"the token secret's key spelled the usual way",
       {{"twitter.accessTokenSecet", ""},
        {"twitter.accessTokenSecret", kCredentials.at("accessTokenSecet")}},
       0,
       "Missing key accessTokenSecet in section [twitter] of config.ini\n"
       "Found accessTokenSecret in [twitter]; the bot reads this key spelled accessTokenSecet "
       "(without the r): rename accessTokenSecret to accessTokenSecet\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotRun run(tweetConfig(c.changes), simOptions());
    // The fault has to be in place before the bot starts, because the tweet is sent during
    // start-up. A status of 0 means no fault is set.
    if (c.faultStatus != 0)
      run.sim.control("POST", "/_control/tweets/faults", {{"status", c.faultStatus}});
    run.start();
    auto exit = run.bot->waitExit(kRunWait);
    // No value means the bot was still running at the limit. ASSERT leaves the test here, before
    // `*exit` is read, and the remaining cases do not run.
    ASSERT_TRUE(exit.has_value()) << "the bot kept running:\n" << run.bot->output();
    EXPECT_NE(*exit, 0);

    auto lines = run.bot->lines();
    auto enabled = std::find(lines.begin(), lines.end(), "Tweet on stream start enabled!");
    ASSERT_NE(enabled, lines.end()) << run.bot->output();
    // The lines are joined again so that an expected text can span several of them, as in the last
    // case. Starting after the enabled line means that earlier output cannot satisfy the search.
    std::string after;
    for (auto it = enabled + 1; it != lines.end(); ++it) after += *it + "\n";
    EXPECT_NE(after.find(c.expected), std::string::npos) << run.bot->output();
    EXPECT_EQ(run.bot->output().find("Tweet posted!"), std::string::npos);
    EXPECT_EQ(run.bot->output().find("Creating connection"), std::string::npos);
    json tweets = run.sim.control("GET", "/_control/tweets");
    EXPECT_TRUE(tweets["tweets"].empty());
    EXPECT_EQ(tweets["lastRefusal"], c.refusal);
    expectNoSecret(run.bot->output());
  }
}

TEST(StartupTweet, SwitchedOffNeedsNoKeys) {
  // The capital T matters: "True" is expected to count as off, whereas tweetConfig switches the
  // tweet on with "true". Skipping tweetConfig also leaves the credentials out of the overrides.
  BotRun run({{"twitter.tweetOnStreamStart", "True"}}, simOptions());
  run.start();
  ASSERT_TRUE(run.bot->waitForLine("Creating connection", kRunWait)) << run.bot->output();
  EXPECT_EQ(run.bot->countLines("Tweet on stream start disabled, not posting tweet"), 1u);
  EXPECT_TRUE(run.sim.control("GET", "/_control/tweets")["tweets"].empty());
}

}  // namespace
}  // namespace sk::e2e
