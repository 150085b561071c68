// Speech, end to end: with [tts] ttsOutput set, the bot writes each utterance as NNNNNN.wav and
// NNNNNN.txt, which is how these tests hear it.
#include <gtest/gtest.h>

#include "bot_run.h"

namespace sk::e2e {
namespace {

struct SpeechCase {
  const char* name;
  std::map<std::string, std::string> tts;
  std::vector<std::string> spoken;  // in order
};

// The utterance files' texts, once the bot has handled every line sent before (so that a stray
// utterance would be among them).
std::vector<std::string> spokenTexts(BotRun& run) {
  const WorkDir& dir = run.dir;
  auto name = [](size_t n, const char* ext) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "tts/%06zu%s", n, ext);
    return std::string(buffer);
  };
  run.settle();
  std::vector<std::string> texts;
  for (size_t n = 1; dir.exists(name(n, ".txt")); ++n) {
    texts.push_back(dir.read(name(n, ".txt")));
    std::string wav = dir.read(name(n, ".wav"));
    EXPECT_GT(wav.size(), 44u + 22050u) << "no sound for " << texts.back();  // > 0.5 s
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
  }
  return texts;
}

TEST(Speech, ChatLinesGiftsFollowsAndSubscriptionsAreSpokenByTheRules) {
  SK_SKIP_FOR_WINDOWS_BUILD(
      "Wine's speech cannot speak, so a bot with speech on stops at start-up");
  const SpeechCase cases[] = {
      {"chat and donations",
       {{"tts.tts", "true"}, {"tts.ttsForDonations", "true"}},
       {"alice says hello", "bob sent a LEMON"}},
      {"donations only",
       {{"tts.tts", "false"}, {"tts.ttsForDonations", "true"}},
       {"bob sent a LEMON"}},
      {"chat only, female voice",
       {{"tts.tts", "true"}, {"tts.ttsForDonations", "TRUE"}, {"tts.ttsVoice", "female"}},
       {"alice says hello"}},
      {"donations, follows and subscriptions",
       {{"tts.ttsForDonations", "true"}, {"events.speakEvents", "true"}},
       {"bob sent a LEMON", "fay followed", "gus subscribed for 2 months"}},
      {"events section without speakEvents",
       {{"tts.ttsForDonations", "true"}, {"events.speakEvents", "false"}},
       {"bob sent a LEMON"}},
  };
  for (const SpeechCase& c : cases) {
    SCOPED_TRACE(c.name);
    BotRun run;
    auto overrides = c.tts;
    overrides["tts.ttsOutput"] = (run.dir.path() / "tts").string();
    run.configure(overrides);
    run.startSubscribed();

    // Never spoken: a line with "!", an emote, an empty line.
    run.sim.chat("carol", "wow!");
    run.sim.chat("dave", "look :Emote/Pepe:");
    run.sim.chat("erin", "");
    run.sim.chat("alice", "hello");
    run.sim.gift("bob", "LEMON");
    run.sim.follow("fay");  // spoken only with speakEvents in [events]
    run.sim.subscribe("gus", 2);
    ASSERT_TRUE(run.bot->waitForLine("bob send a LEMON", kRunWait)) << run.bot->output();

    EXPECT_EQ(spokenTexts(run), c.spoken) << run.bot->output();
    EXPECT_EQ(run.bot->countLines("Could not set TTS voice to female"), 0u) << run.bot->output();
    EXPECT_TRUE(run.bot->running()) << run.bot->output();
  }
}

TEST(Speech, AnUnwritableOutputFolderStopsTheStartUp) {
  BotRun run;
  run.dir.write("not-a-folder", "x");
  run.configure(
      {{"tts.tts", "true"}, {"tts.ttsOutput", (run.dir.path() / "not-a-folder" / "tts").string()}});
  run.start();
  auto exit = run.bot->waitExit(kRunWait);
  ASSERT_TRUE(exit.has_value()) << run.bot->output();
  EXPECT_NE(*exit, 0);
  EXPECT_NE(run.bot->output().find("not-a-folder"), std::string::npos) << run.bot->output();
}

}  // namespace
}  // namespace sk::e2e
