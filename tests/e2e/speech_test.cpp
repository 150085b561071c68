// Speech, end to end: with [tts] ttsOutput set, the bot writes each utterance as NNNNNN.wav and
// NNNNNN.txt, which is how these tests hear it.
#include <gtest/gtest.h>

#include "harness/harness.h"

namespace sk::e2e {
namespace {

constexpr Millis kWait{15000};

struct SpeechCase {
  const char* name;
  std::map<std::string, std::string> tts;
  std::vector<std::string> spoken;  // in order
};

// Waits until the utterance files hold `count` texts, then a little longer for any stray one.
std::vector<std::string> spokenTexts(const WorkDir& dir, size_t count) {
  auto name = [](size_t n, const char* ext) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "tts/%06zu%s", n, ext);
    return std::string(buffer);
  };
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline && count > 0 &&
         !dir.exists(name(count, ".txt"))) {
    std::this_thread::sleep_for(Millis(20));
  }
  std::this_thread::sleep_for(Millis(300));
  std::vector<std::string> texts;
  for (size_t n = 1; dir.exists(name(n, ".txt")); ++n) {
    texts.push_back(dir.read(name(n, ".txt")));
    std::string wav = dir.read(name(n, ".wav"));
    EXPECT_GT(wav.size(), 44u + 22050u) << "no sound for " << texts.back();  // > 0.5 s
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
  }
  return texts;
}

TEST(Speech, ChatLinesAndGiftsAreSpokenByTheRules) {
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
  };
  for (const SpeechCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim;
    WorkDir dir;
    auto overrides = c.tts;
    overrides["tts.ttsOutput"] = (dir.path() / "tts").string();
    dir.write("config.ini", sampleConfig(sim, overrides));
    Bot bot(dir.path());
    ASSERT_TRUE(bot.waitForLine("Creating connection", kWait)) << bot.output();
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (sim.state().value("subscribed", 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(Millis(20));
    }

    // Never spoken: a line with "!", an emote, an empty line.
    sim.chat("carol", "wow!");
    sim.chat("dave", "look :Emote/Pepe:");
    sim.chat("erin", "");
    sim.chat("alice", "hello");
    sim.gift("bob", "LEMON");
    ASSERT_TRUE(bot.waitForLine("bob send a LEMON", kWait)) << bot.output();

    EXPECT_EQ(spokenTexts(dir, c.spoken.size()), c.spoken) << bot.output();
    EXPECT_EQ(bot.countLines("Could not set TTS voice to female"), 0u) << bot.output();
    EXPECT_TRUE(bot.running()) << bot.output();
  }
}

TEST(Speech, AnUnwritableOutputFolderStopsTheStartUp) {
  Sim sim;
  WorkDir dir;
  dir.write("not-a-folder", "x");
  dir.write("config.ini",
            sampleConfig(sim, {{"tts.tts", "true"},
                               {"tts.ttsOutput", (dir.path() / "not-a-folder" / "tts").string()}}));
  Bot bot(dir.path());
  auto exit = bot.waitExit(kWait);
  ASSERT_TRUE(exit.has_value()) << bot.output();
  EXPECT_NE(*exit, 0);
  EXPECT_NE(bot.output().find("not-a-folder"), std::string::npos) << bot.output();
}

}  // namespace
}  // namespace sk::e2e
